// The two AEADs the sealed container could use, AES-256-GCM and
// ChaCha20-Poly1305 from libcrypto, sealing a 64 MiB buffer chunk by chunk on
// one thread as the container does (a fresh nonce and a tag per chunk), for
// several chunk sizes; then the container's own seal_chunks. Speeds are medians
// of repeated runs in CPU time, the two AEADs taking turns. bench/bench_aead.py
// runs this with the CPU's AES instructions hidden from libcrypto as well, to
// show the speed on CPUs without them.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "sealed/sealed.h"

namespace {

constexpr size_t kBufferSize = size_t{64} << 20;
constexpr int kRepetitions = 5;
constexpr size_t kTag = 16;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec);
}

// The median CPU time of this thread over the runs of work: what the work
// costs, however busy the shared machine is meanwhile.
template <typename Work> double median_seconds(Work work) {
  std::vector<double> times;
  for (int i = 0; i < kRepetitions; ++i) {
    const double start = thread_cpu_seconds();
    work();
    times.push_back(thread_cpu_seconds() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double gigabytes_per_second(double seconds) {
  return static_cast<double>(kBufferSize) / seconds / 1e9;
}

// Seals the buffer chunk by chunk with cipher, as the container would.
bool seal_all(const EVP_CIPHER *cipher, const std::vector<unsigned char> &in,
              std::vector<unsigned char> &out, size_t chunk_size) {
  EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
  const std::array<unsigned char, 32> key{7};
  bool ok =
      context != nullptr &&
      EVP_EncryptInit_ex2(context, cipher, key.data(), nullptr, nullptr) == 1;
  unsigned char nonce[12] = {};
  size_t written = 0;
  for (size_t offset = 0; ok && offset < in.size(); offset += chunk_size) {
    std::memcpy(nonce, &offset, sizeof offset);
    int length = 0;
    int finished = 0;
    ok = EVP_EncryptInit_ex2(context, nullptr, nullptr, nonce, nullptr) == 1 &&
         EVP_EncryptUpdate(context, out.data() + written, &length,
                           in.data() + offset,
                           static_cast<int>(chunk_size)) == 1 &&
         EVP_EncryptFinal_ex(context, out.data() + written + length,
                             &finished) == 1 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, kTag,
                             out.data() + written + chunk_size) == 1;
    written += chunk_size + kTag;
  }
  EVP_CIPHER_CTX_free(context);
  return ok;
}

} // namespace

int main() {
  std::vector<unsigned char> in(kBufferSize, 0x5a);
  std::vector<unsigned char> out(kBufferSize + kBufferSize / 1024 * kTag);
  EVP_CIPHER *gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER *chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (gcm == nullptr || chacha == nullptr) {
    std::fprintf(stderr, "bench_aead: libcrypto lacks an AEAD\n");
    return 1;
  }
  std::printf("one thread, 64 MiB sealed in chunks (GB/s)\n");
  std::printf("%10s %12s %18s %8s\n", "chunk", "AES-256-GCM",
              "ChaCha20-Poly1305", "ratio");
  bool ok = true;
  for (const size_t chunk : {size_t{16} << 10, size_t{64} << 10,
                             size_t{256} << 10, size_t{1} << 20}) {
    double gcm_seconds = 0;
    double chacha_seconds = 0;
    for (int turn = 0; turn < 2; ++turn) {
      gcm_seconds +=
          median_seconds([&] { ok &= seal_all(gcm, in, out, chunk); });
      chacha_seconds +=
          median_seconds([&] { ok &= seal_all(chacha, in, out, chunk); });
    }
    std::printf("%7zu KiB %12.2f %18.2f %7.2fx\n", chunk >> 10,
                gigabytes_per_second(gcm_seconds / 2),
                gigabytes_per_second(chacha_seconds / 2),
                gcm_seconds / chacha_seconds);
  }
  std::printf("(ratio: AES-256-GCM's time over ChaCha20-Poly1305's)\n");

  namespace sealed = morvex::sealed;
  sealed::Keys keys;
  const double time = median_seconds([&] {
    ok &= sealed::seal_chunks(keys, sealed::kDefaultChunkSize, 0, in.data(),
                              in.size(), true, out.data(), 1)
              .ok();
  });
  std::printf("\nseal_chunks, 64 KiB chunks, one thread: %.2f GB/s\n",
              gigabytes_per_second(time));
  EVP_CIPHER_free(gcm);
  EVP_CIPHER_free(chacha);
  return ok ? 0 : 1;
}
