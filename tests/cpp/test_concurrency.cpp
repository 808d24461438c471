// Several threads using the core at once, as Python threads do when the file
// functions run without the interpreter lock. Every result is checked, and
// the ThreadSanitizer build runs this to find data races between calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "morvex.h"
#include "test_support.h"

namespace {

using support::Bytes;
using support::MallocPtr;

constexpr int kCallers = 4;
constexpr int kRoundsPerCaller = 3;
const char *const kPassword = "shared password";
// With the salt fixed, the same password and cost give the same hash on every thread, so one value
// computed beforehand can serve all callers.
const char *const kSalt = "fixed salt";

std::string hash_text(const char *password, int32_t cost) {
  const MallocPtr<char> hash(hash_password(password, cost, kSalt));
  // A failed hash becomes an empty string, which cannot match the expected hash because the test
  // first asserts that that one is not empty.
  return hash ? std::string(hash.get()) : std::string();
}

// What the callers found; written under the mutex, read after the joins.
struct Findings {
  std::mutex mutex;
  std::vector<std::string> failures;
  // A multiset keeps repeated salts, so its size is the number recorded, and a set built from it
  // comes out smaller if any two were equal.
  std::multiset<std::string> salts;

  void fail(const std::string &what) {
    const std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(what);
  }
  // The salt is the 16 bytes at offsets 10 to 25, so a container passed here must hold at least 26
  // bytes.
  void salt_of(const Bytes &container) {
    const std::lock_guard<std::mutex> lock(mutex);
    salts.emplace(container.begin() + 10, container.begin() + 26);
  }
};

// One caller's work: file round trips that spread each chunk over worker
// threads, in-memory round trips and hashes, each checked.
void run_caller(const support::TempDir &dir, int caller, Findings &findings,
                const std::string &expected_hash) {
  // Callers share one directory, and the prefix keeps their files apart. Each round overwrites the
  // caller's own three files.
  const std::string prefix = std::to_string(caller);
  const support::fs::path plain = dir / (prefix + ".plain");
  const support::fs::path sealed = dir / (prefix + ".sealed");
  const support::fs::path opened = dir / (prefix + ".opened");
  // The data grows by 3000 bytes a round, and the seed, caller * 10 + round, differs for every
  // pair, so one caller's data turning up in another's result would show as a mismatch.
  for (int round = 0; round < kRoundsPerCaller; ++round) {
    const std::string where =
        "caller " + std::to_string(caller) + " round " + std::to_string(round);
    // Past one 1 MiB chunk, so the block numbering runs across chunks.
    const Bytes data =
        support::random_bytes((size_t{1} << 20) + 3000 * size_t(round + 1),
                              static_cast<unsigned>(caller * 10 + round));
    support::write_file(plain, data);
    // The order matters: decryption runs only if encryption succeeded, and the result is read only
    // if both did.
    if (encrypt_file(plain.c_str(), sealed.c_str(), kPassword, 0, 3, 1) != 0 ||
        decrypt_file(sealed.c_str(), opened.c_str(), kPassword, 2, 1) != 0 ||
        support::read_file(opened) != data) {
      findings.fail(where + ": file round trip");
    }
    findings.salt_of(support::read_file(sealed));

    unsigned char *container = nullptr;
    uint64_t container_size = 0;
    if (encrypt_bytes(data.data(), 5000, kPassword, 1, &container,
                      &container_size) != 0) {
      findings.fail(where + ": encrypt_bytes");
      // Without a container the rest of the round has nothing to work on. The salt not recorded
      // also leaves the total checked at the end short.
      continue;
    }
    const MallocPtr<unsigned char> owned_container(container);
    findings.salt_of(Bytes(container, container + container_size));
    unsigned char *plaintext = nullptr;
    uint64_t plaintext_size = 0;
    const int32_t opened_result = decrypt_bytes(
        container, container_size, kPassword, &plaintext, &plaintext_size);
    // Ownership is taken before the result is checked, so the buffer is released on the failing
    // path too.
    const MallocPtr<unsigned char> owned_plaintext(plaintext);
    // A non-zero result ends the test here, before the plaintext pointer and size are used.
    if (opened_result != 0 || Bytes(plaintext, plaintext + plaintext_size) !=
                                  Bytes(data.begin(), data.begin() + 5000)) {
      findings.fail(where + ": bytes round trip");
    }
    if (hash_text(kPassword, 2) != expected_hash) {
      findings.fail(where + ": hash_password");
    }
  }
}

TEST(Concurrency, CallersOnSeveralThreadsGetCorrectResultsAndOwnSalts) {
  const support::TempDir dir;
  // Computed before any other thread starts, so it is a result made without concurrent calls.
  const std::string expected_hash = hash_text(kPassword, 2);
  ASSERT_FALSE(expected_hash.empty());
  Findings findings;
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    // The caller number is copied because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    callers.emplace_back([&dir, caller, &findings, &expected_hash] {
      run_caller(dir, caller, findings, expected_hash);
    });
  }
  for (std::thread &caller : callers) {
    caller.join();
  }
  for (const std::string &failure : findings.failures) {
    ADD_FAILURE() << failure;
  }
  // Each round records two salts, one from the file and one from memory: 2 * 4 * 3 = 24.
  EXPECT_EQ(findings.salts.size(), size_t{2 * kCallers * kRoundsPerCaller});
  EXPECT_EQ(std::set<std::string>(findings.salts.begin(), findings.salts.end())
                .size(),
            findings.salts.size());
}

TEST(Concurrency, CipherSaltsDrawnOnSeveralThreadsNeverRepeat) {
  constexpr int kThreads = 8;
  constexpr int kSaltsPerThread = 2000;
  // All the inner vectors exist before the first thread starts, so the references stay valid, and
  // each thread appends only to its own, which needs no lock.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (auto &salts : drawn) {
    threads.emplace_back([&salts] {
      for (int i = 0; i < kSaltsPerThread; ++i) {
        salts.push_back(generate_cipher_salt());
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  std::set<std::string> distinct;
  for (const auto &salts : drawn) {
    distinct.insert(salts.begin(), salts.end());
  }
  // The set drops duplicates, so a single repeat among the 16000 salts, within a thread or between
  // threads, makes the count fall short.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kSaltsPerThread});
}

} // namespace
