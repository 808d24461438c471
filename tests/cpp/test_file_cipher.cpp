/*
 * Runs encrypt_file and decrypt_file on files in a temporary directory and holds them to the
 * in-memory functions, which must give the same container for the same salt. The fixture supplies
 * paths and ready-made containers. Tests that need a known salt store it in the global fixed_salt
 * before calling encrypt_file_with_salt, which fetches it through give_fixed_salt. Further tests
 * cover malformed containers, failures and what they leave on disk, the mode and identity of the
 * output, and the number of threads. Several lean on Linux's /proc and /dev/full.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cipher/parallel_cipher.h"
#include "files/file_cipher.h"
#include "morvex.h"
#include "published_vectors.h"
#include "support/file_io.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using support::Bytes;
using support::from_hex;
using support::random_bytes;
using support::read_file;
using support::TempDir;
using support::text_of;
using support::write_file;

constexpr size_t kMiB = size_t{1} << 20;
// The salt follows 8 bytes of magic and its own 2-byte length.
constexpr size_t kSaltOffset = 10;
constexpr size_t kSaltLength = 16;
const char *const kPassword = "correct horse";
const int32_t kCost = 1;

// Reproducible bytes of the given size.
Bytes pattern(size_t size) {
  // The size is also the seed, so equal sizes give equal bytes in every test.
  return random_bytes(size, static_cast<unsigned>(size));
}

// Copies the returned buffer and frees it with free, as the caller owns it. EXPECT_EQ does not
// stop the test, so the outputs start as null and 0, values from which an empty container can
// still be built.
Bytes encrypt_in_memory(const Bytes &data, int32_t cost) {
  unsigned char *out = nullptr;
  uint64_t out_size = 0;
  EXPECT_EQ(
      encrypt_bytes(data.data(), data.size(), kPassword, cost, &out, &out_size),
      0);
  Bytes container(out, out + out_size);
  std::free(out);
  return container;
}

Bytes decrypt_in_memory(const Bytes &container) {
  unsigned char *out = nullptr;
  uint64_t out_size = 0;
  EXPECT_EQ(decrypt_bytes(container.data(), container.size(), kPassword, &out,
                          &out_size),
            0);
  Bytes plaintext(out, out + out_size);
  std::free(out);
  return plaintext;
}

// The salt that encrypt_file_with_salt is given in a test.
std::string fixed_salt;
// Takes no arguments, so the salt can reach it only through the global, which must be set before
// the call.
std::string give_fixed_salt() { return fixed_salt; }

// Listing the directory opens a descriptor that is counted as well; since that happens in each
// call, two counts can still be compared.
size_t open_descriptor_count() {
  return static_cast<size_t>(std::distance(
      fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class FileCipherTest : public testing::Test {
protected:
  fs::path path(const std::string &name) const { return dir_ / name; }

  // Encrypts data into a file with the given name and returns its path.
  fs::path encrypted(const Bytes &data, const std::string &name) {
    const fs::path plain = path(name + ".plain");
    write_file(plain, data);
    const fs::path container = path(name);
    EXPECT_EQ(
        encrypt_file(plain.c_str(), container.c_str(), kPassword, kCost, 1, 1),
        0);
    return container;
  }

  // GoogleTest builds a new fixture for each test, so file names may repeat from one test to
  // another.
  const TempDir dir_;
};

// --- The file is the container ----------------------------------------------

struct Settings {
  int32_t threads;
  // The chunk size in MiB; 0 and negative values are accepted and select the default.
  int32_t io_buf_mb;
};

struct SizeCase {
  size_t size;
  std::vector<Settings> settings;
};

class SameContainerTest : public FileCipherTest,
                          public testing::WithParamInterface<SizeCase> {};

// encrypt_bytes draws its own salt, so the container is made in memory first and its salt is then
// handed to the file function. Only with equal salts can the two be compared byte for byte.
TEST_P(SameContainerTest, FileEqualsEncryptBytesForTheSameSaltAndDecrypts) {
  const SizeCase &c = GetParam();
  const Bytes data = pattern(c.size);
  const Bytes container = encrypt_in_memory(data, kCost);
  fixed_salt.assign(container.begin() + kSaltOffset,
                    container.begin() + kSaltOffset + kSaltLength);
  const fs::path input = path("input");
  write_file(input, data);
  const fs::path encrypted = path("encrypted");
  const fs::path decrypted = path("decrypted");
  for (size_t i = 0; i < c.settings.size(); ++i) {
    const Settings &write = c.settings[i];
    // Reads with the settings after those used for writing, wrapping round at the end: with five
    // settings, the file written with the last is read with the first. Neither thread count nor
    // chunk size may leave a trace in the format.
    const Settings &read = c.settings[(i + 1) % c.settings.size()];
    SCOPED_TRACE("threads " + std::to_string(write.threads) + ", io_buf_mb " +
                 std::to_string(write.io_buf_mb));
    ASSERT_EQ(morvex::detail::encrypt_file_with_salt(
                  input.c_str(), encrypted.c_str(), kPassword, kCost,
                  write.threads, write.io_buf_mb, give_fixed_salt),
              0);
    ASSERT_EQ(read_file(encrypted), container);
    ASSERT_EQ(decrypt_file(encrypted.c_str(), decrypted.c_str(), kPassword,
                           read.threads, read.io_buf_mb),
              0);
    ASSERT_EQ(read_file(decrypted), data);
  }
}

// The last two entries check that zero and negative settings are usable values and not errors.
const std::vector<Settings> kAllSettings = {
    {1, 1}, {2, 1}, {8, 1}, {0, 0}, {-2, -3}};

// Chunks are 1 MiB with io_buf_mb 1 and 4 MiB with 0 or less.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SameContainerTest,
    testing::Values(SizeCase{0, kAllSettings}, SizeCase{1, kAllSettings},
                    SizeCase{1023, kAllSettings}, SizeCase{1024, kAllSettings},
                    SizeCase{1025, kAllSettings},
                    SizeCase{kMiB, {{1, 1}, {2, 1}, {0, 0}}},
                    SizeCase{5 * kMiB / 2 + 1, {{1, 1}, {8, 1}, {-2, -3}}}),
    [](const testing::TestParamInfo<SizeCase> &param) {
      // Gives names such as 1024_bytes. The largest size, 5 * kMiB / 2 + 1 = 2621441, fills two 1
      // MiB chunks and leaves 524289 bytes, so its last block is a single byte.
      return std::to_string(param.param.size) + "_bytes";
    });

// The published containers: the file holds exactly the same bytes, and
// decrypts with another chunk size and thread count.
TEST_F(FileCipherTest, MatchesThePublishedContainers) {
  for (const published::ContainerVector &v : published::kContainerVectors) {
    const std::string password = text_of(from_hex(v.password));
    const Bytes plaintext = from_hex(v.plaintext);
    SCOPED_TRACE("plaintext of " + std::to_string(plaintext.size()));
    const fs::path input = path("plain");
    const fs::path output = path("container");
    write_file(input, plaintext);
    // Must be renewed for each vector, as the call below reads the global.
    fixed_salt = text_of(from_hex(v.salt));
    ASSERT_EQ(morvex::detail::encrypt_file_with_salt(
                  input.c_str(), output.c_str(), password.c_str(), v.cost, 2, 1,
                  give_fixed_salt),
              0);
    EXPECT_EQ(read_file(output), from_hex(v.container));

    const fs::path decrypted = path("decrypted");
    ASSERT_EQ(
        decrypt_file(output.c_str(), decrypted.c_str(), password.c_str(), 1, 4),
        0);
    EXPECT_EQ(read_file(decrypted), plaintext);
  }
}

// Equal plaintext, password and cost must still give different files. Decrypting both in memory
// shows that the difference is not damage.
TEST_F(FileCipherTest, FreshSaltForEveryFile) {
  const Bytes data = pattern(3000);
  const fs::path first = encrypted(data, "first");
  const fs::path second = encrypted(data, "second");
  EXPECT_NE(read_file(first), read_file(second));
  EXPECT_EQ(decrypt_in_memory(read_file(first)), data);
  EXPECT_EQ(decrypt_in_memory(read_file(second)), data);
}

TEST_F(FileCipherTest, CostIsStoredAsItsLow16Bits) {
  const Bytes data = pattern(100);
  const fs::path input = path("plain");
  write_file(input, data);
  const fs::path output = path("container");
  // 0x10001 is 65537, whose low 16 bits are 1. Decryption sees only the stored 1, so it succeeds
  // only if both costs lead to the same key.
  ASSERT_EQ(
      encrypt_file(input.c_str(), output.c_str(), kPassword, 0x10001, 1, 1), 0);
  const Bytes container = read_file(output);
  // The cost field comes after the magic, the salt length and the salt, 8 + 2 + 16 = 26, low byte
  // first.
  EXPECT_EQ(container[26], 1);
  EXPECT_EQ(container[27], 0);
  const fs::path decrypted = path("decrypted");
  ASSERT_EQ(decrypt_file(output.c_str(), decrypted.c_str(), kPassword, 1, 1),
            0);
  EXPECT_EQ(read_file(decrypted), data);
}

// --- Reading containers -----------------------------------------------------

TEST_F(FileCipherTest, PayloadIsWhateverFollowsTheHeader) {
  const Bytes data = pattern(2500);
  const Bytes container = read_file(encrypted(data, "container"));
  Bytes longer = container;
  longer.insert(longer.end(), {1, 2, 3});
  // With 2500 bytes of payload the last block has 452. Three more bytes make it 455, and cutting
  // 1000 leaves one whole block and 476 bytes. A block decrypts differently once its length
  // changes, so the expected bytes come from decrypt_in_memory and not from data.
  const Bytes shorter(container.begin(), container.end() - 1000);
  for (const Bytes &input : {longer, shorter}) {
    write_file(path("input"), input);
    ASSERT_EQ(decrypt_file(path("input").c_str(), path("output").c_str(),
                           kPassword, 2, 1),
              0);
    EXPECT_EQ(read_file(path("output")), decrypt_in_memory(input));
  }
}

TEST_F(FileCipherTest, NotAContainerOrACutHeaderIsAFailure) {
  const Bytes container = read_file(encrypted(pattern(10), "container"));
  // The payload is as long as the plaintext, 10 bytes, so the header ends here and the cut at
  // verifier_end - 1 lacks just its last byte.
  const size_t verifier_end = container.size() - 10;
  std::vector<Bytes> inputs;
  // Cut inside the magic, salt length, salt, cost, verifier length, verifier.
  for (size_t size : {size_t{0}, size_t{7}, size_t{8}, size_t{9}, size_t{10},
                      size_t{25}, size_t{26}, size_t{27}, size_t{28},
                      size_t{29}, size_t{30}, verifier_end - 1}) {
    inputs.emplace_back(container.begin(),
                        container.begin() + static_cast<ptrdiff_t>(size));
  }
  // Changes one byte of the magic at a time, so a comparison that skips any of the 8 positions is
  // caught.
  for (size_t i = 0; i < 8; ++i) {
    Bytes wrong_magic = container;
    wrong_magic[i] ^= 0x20;
    inputs.push_back(wrong_magic);
  }
  for (const Bytes &input : inputs) {
    write_file(path("input"), input);
    EXPECT_EQ(decrypt_file(path("input").c_str(), path("output").c_str(),
                           kPassword, 1, 1),
              -1)
        << input.size() << " bytes";
    // The header must be accepted before an output is created.
    EXPECT_FALSE(fs::exists(path("output")));
  }
}

// The password is settled from the header alone, so -2 has to come back before the output is
// opened and truncated.
TEST_F(FileCipherTest, WrongPasswordLeavesAnExistingOutputAlone) {
  const fs::path container = encrypted(pattern(5000), "container");
  const fs::path output = path("output");
  write_file(output, {'k', 'e', 'e', 'p'});
  EXPECT_EQ(decrypt_file(container.c_str(), output.c_str(), "wrong", 1, 1), -2);
  EXPECT_EQ(read_file(output), Bytes({'k', 'e', 'e', 'p'}));
}

// --- Failures ---------------------------------------------------------------

TEST_F(FileCipherTest, FailureBeforeTheOutputIsOpenedLeavesItAlone) {
  const fs::path plain = path("plain");
  write_file(plain, pattern(100));
  const fs::path container = encrypted(pattern(100), "container");
  const fs::path output = path("output");
  const Bytes kept = {'k', 'e', 'e', 'p'};
  write_file(output, kept);
  const fs::path missing = path("missing");
  // An input that is a directory would read as an error, not as an empty file.
  EXPECT_EQ(encrypt_file(missing.c_str(), output.c_str(), kPassword, 0, 1, 1),
            -1);
  EXPECT_EQ(
      encrypt_file(dir_.path().c_str(), output.c_str(), kPassword, 0, 1, 1),
      -1);
  // All three have their low five bits set: 63 & 31 and -1 & 31 are both 31.
  for (int32_t refused_cost : {31, 63, -1}) {
    EXPECT_EQ(encrypt_file(plain.c_str(), output.c_str(), kPassword,
                           refused_cost, 1, 1),
              -1);
  }
  EXPECT_EQ(decrypt_file(missing.c_str(), output.c_str(), kPassword, 1, 1), -1);
  EXPECT_EQ(decrypt_file(dir_.path().c_str(), output.c_str(), kPassword, 1, 1),
            -1);
  // One check serves for all the calls above, since any of them that truncated or wrote the output
  // would have changed these four bytes.
  EXPECT_EQ(read_file(output), kept);
}

TEST_F(FileCipherTest, OutputThatCannotBeCreatedIsAFailure) {
  const fs::path plain = path("plain");
  write_file(plain, pattern(100));
  const fs::path container = encrypted(pattern(100), "container");
  fs::create_directory(path("directory"));
  for (const fs::path &output : {path("directory"), path("no/such/file")}) {
    EXPECT_EQ(encrypt_file(plain.c_str(), output.c_str(), kPassword, 0, 1, 1),
              -1);
    EXPECT_EQ(decrypt_file(container.c_str(), output.c_str(), kPassword, 1, 1),
              -1);
  }
  // A failed call must not leave a file inside the directory or create missing parent directories.
  EXPECT_TRUE(fs::is_empty(path("directory")));
  EXPECT_FALSE(fs::exists(path("no")));
}

// Comparing path strings would not be enough: hard links, symbolic links and paths through "." or
// ".." can all lead to the same file.
TEST_F(FileCipherTest, InputAndOutputNamingOneFileIsRefused) {
  // Opening the output would truncate the input before it is read.
  const Bytes plain = pattern(2000);
  const fs::path container = encrypted(plain, "container");
  const Bytes container_bytes = read_file(container);
  const fs::path file = path("file");
  write_file(file, plain);
  fs::create_hard_link(file, path("hard"));
  fs::create_symlink(file, path("soft"));
  fs::create_hard_link(container, path("container-hard"));
  fs::create_symlink(container, path("container-soft"));
  for (const char *name : {"file", "hard", "soft"}) {
    // Each name is tried in three spellings, the last one leaving the directory and coming back
    // into it.
    for (const fs::path &output :
         {path(name), dir_.path() / "." / name,
          dir_.path() / ".." / dir_.path().filename() / name}) {
      EXPECT_EQ(encrypt_file(file.c_str(), output.c_str(), kPassword, 0, 1, 1),
                -1)
          << output;
    }
  }
  for (const char *name : {"container", "container-hard", "container-soft"}) {
    EXPECT_EQ(
        decrypt_file(container.c_str(), path(name).c_str(), kPassword, 1, 1),
        -1)
        << name;
  }
  // Matching contents show that the refusals came before anything was truncated.
  EXPECT_EQ(read_file(file), plain);
  EXPECT_EQ(read_file(container), container_bytes);
}

TEST_F(FileCipherTest, FullDiskIsAFailure) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  // A small output stays buffered until it is closed; a large one fails on
  // its first write.
  for (size_t size : {size_t{0}, size_t{1}, 3 * kMiB}) {
    const fs::path plain = path("plain");
    write_file(plain, pattern(size));
    // Fails even for an empty plaintext, because the header still has to be written.
    EXPECT_EQ(encrypt_file(plain.c_str(), "/dev/full", kPassword, 0, 1, 1), -1)
        << size;
    const fs::path container = encrypted(pattern(size), "container");
    // An empty payload writes no byte, so the full device is never noticed and the result is 0.
    // For a single byte the error appears only when the buffered data is flushed, so the result of
    // closing must be checked too.
    EXPECT_EQ(decrypt_file(container.c_str(), "/dev/full", kPassword, 1, 1),
              size == 0 ? 0 : -1)
        << size;
  }
}

TEST_F(FileCipherTest, ReadErrorIsAFailureNotTheEndOfTheInput) {
  // Reading one's own memory from address 0 fails with an I/O error.
  const fs::path output = path("output");
  // If the error were taken for the end of the input, the call would return 0 and leave a
  // container without the data.
  EXPECT_EQ(encrypt_file("/proc/self/mem", output.c_str(), kPassword, 0, 1, 1),
            -1);
}

// A failure records which file failed and the errno of the call, for the
// package to raise as an OSError naming that file.
TEST_F(FileCipherTest, FailuresRecordWhichFileAndWhy) {
  using morvex::detail::FileSide;
  const fs::path plain = path("plain");
  write_file(plain, pattern(3 * kMiB));
  const fs::path container = encrypted(pattern(3 * kMiB), "container");
  fs::create_directory(path("directory"));
  const std::string missing = path("missing").string();
  const std::string nowhere = path("no/such/file").string();
  const std::string directory = path("directory").string();
  struct Case {
    // The lambdas hold references to the locals above and run in the loop below, so those strings
    // must outlive the vector.
    std::function<int32_t()> call;
    FileSide side;
    int error;
  };
  // The first case can name a bare "out" since its missing input fails before any output is
  // opened. The others fail on a read, on creating the output and on writing it.
  const std::vector<Case> cases = {
      {[&] { return encrypt_file(missing.c_str(), "out", kPassword, 0, 1, 1); },
       FileSide::input, ENOENT},
      {[&] {
         return encrypt_file("/proc/self/mem", path("out").c_str(), kPassword,
                             0, 1, 1);
       },
       FileSide::input, EIO},
      {[&] {
         return decrypt_file(container.c_str(), nowhere.c_str(), kPassword, 1,
                             1);
       },
       FileSide::output, ENOENT},
      {[&] {
         return decrypt_file(container.c_str(), directory.c_str(), kPassword, 1,
                             1);
       },
       FileSide::output, EISDIR},
      {[&] {
         return encrypt_file(plain.c_str(), "/dev/full", kPassword, 0, 1, 1);
       },
       FileSide::output, ENOSPC},
  };
  for (size_t index = 0; index < cases.size(); ++index) {
    EXPECT_EQ(cases[index].call(), -1) << index;
    // Has to be fetched right after the call it belongs to, as the next call clears the record.
    const auto failure = morvex::detail::last_file_failure();
    ASSERT_TRUE(failure.has_value()) << index;
    EXPECT_EQ(failure->side, cases[index].side) << index;
    EXPECT_EQ(failure->error, cases[index].error) << index;
  }
  // The next call starts afresh.
  EXPECT_EQ(
      decrypt_file(container.c_str(), path("opened").c_str(), kPassword, 1, 1),
      0);
  EXPECT_FALSE(morvex::detail::last_file_failure().has_value());
}

TEST_F(FileCipherTest, ChunkBufferThatCannotBeHadThrowsWithFilesClosed) {
  const Bytes data = pattern(100);
  const fs::path plain = path("plain");
  write_file(plain, data);
  const fs::path container = encrypted(data, "container");
  const Bytes kept = {'k', 'e', 'e', 'p'};
  write_file(path("existing"), kept);
  // Counted before the failing calls, so that an input left open by any of them raises the later
  // count.
  const size_t descriptors = open_descriptor_count();
  // A 32-bit build has no room for 4096 MiB either: that size once wrapped
  // around to 0 there, and the payload was lost.
  std::vector<int32_t> sizes_mb = {INT32_MAX};
  // 4096 MiB is 2^32 bytes, one more than a 32-bit size_t can hold. INT32_MAX MiB, just under 2^51
  // bytes, is out of reach on 64-bit systems as well.
  if (sizeof(size_t) < sizeof(uint64_t)) {
    sizes_mb.push_back(4096);
  }
  // The buffer is asked for before the output is opened: neither an existing
  // output nor the path of a new one is touched.
  for (const int32_t size_mb : sizes_mb) {
    for (const char *output : {"existing", "new"}) {
      // Running out of memory is reported by an exception and not by -1, so the opened input must
      // be closed while the stack unwinds.
      EXPECT_THROW((void)encrypt_file(plain.c_str(), path(output).c_str(),
                                      kPassword, kCost, 1, size_mb),
                   std::bad_alloc);
      EXPECT_THROW((void)decrypt_file(container.c_str(), path(output).c_str(),
                                      kPassword, 1, size_mb),
                   std::bad_alloc);
    }
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_EQ(read_file(path("existing")), kept);
  EXPECT_FALSE(fs::exists(path("new")));
}

// --- What the output is -----------------------------------------------------

// Sets the umask for the scope and puts the old one back.
class Umask {
public:
  // umask returns the mask it replaces, which is the only value kept. The mask belongs to the
  // whole process, so files made by other threads are affected during the scope too.
  explicit Umask(mode_t mask) : previous_(umask(mask)) {}
  ~Umask() { umask(previous_); }
  // A copy would put the old mask back a second time, possibly after another scope had set its
  // own.
  Umask(const Umask &) = delete;
  Umask &operator=(const Umask &) = delete;

private:
  mode_t previous_;
};

mode_t permissions(const fs::path &path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  // Drops the file type and keeps the permission bits together with setuid, setgid and sticky, so
  // an unexpected one of those would show too.
  return status.st_mode & 07777;
}

TEST_F(FileCipherTest, DecryptedDataGoesIntoANewFileOnlyItsOwnerCanRead) {
  const Bytes data = pattern(3000);
  const fs::path container = encrypted(data, "container");
  const fs::path existing = path("existing");
  write_file(existing, {'o', 'l', 'd'});
  fs::permissions(existing, fs::perms(0640));
  // With no bits masked, the modes seen below are exactly those asked for at creation. Under a
  // common mask of 022, a requested 0666 would show as 0644.
  const Umask open_umask(0);
  ASSERT_EQ(
      decrypt_file(container.c_str(), path("new").c_str(), kPassword, 1, 1), 0);
  EXPECT_EQ(permissions(path("new")), 0600U);
  EXPECT_EQ(read_file(path("new")), data);
  // An existing file is written in place and keeps its mode.
  ASSERT_EQ(decrypt_file(container.c_str(), existing.c_str(), kPassword, 1, 1),
            0);
  // Removing the old file and creating a new one would have given 0600 here.
  EXPECT_EQ(permissions(existing), 0640U);
  EXPECT_EQ(read_file(existing), data);
  // A container is no secret: the usual mode, less the umask.
  const fs::path plain = path("container.plain");
  ASSERT_EQ(encrypt_file(plain.c_str(), path("sealed").c_str(), kPassword,
                         kCost, 1, 1),
            0);
  EXPECT_EQ(permissions(path("sealed")), 0666U);
}

// Creating a file through a dangling link would put it wherever the link points, so that is
// refused, while a link to an existing file counts as that file.
TEST_F(FileCipherTest, ALinkIsWrittenThroughButNeverFollowedToCreateAFile) {
  const Bytes data = pattern(2000);
  const fs::path container = encrypted(data, "container");
  const fs::path plain = path("container.plain");
  const fs::path target = path("target");
  const fs::path link = path("link");
  fs::create_symlink(target, link);
  // A dangling link: its target is not created, nor the link replaced.
  EXPECT_EQ(encrypt_file(plain.c_str(), link.c_str(), kPassword, kCost, 1, 1),
            -1);
  EXPECT_EQ(decrypt_file(container.c_str(), link.c_str(), kPassword, 1, 1), -1);
  // symlink_status does not follow links, so this asks about the target path itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_TRUE(fs::is_symlink(link));
  // A link to an existing file: the file is written, the link stays.
  write_file(target, {'o', 'l', 'd'});
  ASSERT_EQ(decrypt_file(container.c_str(), link.c_str(), kPassword, 1, 1), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), data);
}

// The threads of this process, this one included.
size_t thread_count() {
  // /proc/self/task has one entry for each live thread.
  return static_cast<size_t>(std::distance(
      fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST_F(FileCipherTest, ThreadsBeyondTheProcessorsAreNeverStarted) {
  // The input is a FIFO fed two chunks, then held open: while the call waits
  // for the third, the workers that served the first two are still there.
  const fs::path input = path("input");
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  const fs::path output = path("output");
  const Bytes two_chunks = pattern(2 * kMiB);
  // Set once the threads have been counted; until then the feeder keeps its end of the FIFO open.
  std::atomic<bool> counted{false};
  std::thread feeder([&] {
    // Blocks until encrypt_file opens the FIFO for reading, which is why feeding needs a thread of
    // its own.
    std::FILE *fifo = std::fopen(input.c_str(), "wb");
    ASSERT_NE(fifo, nullptr);
    std::fwrite(two_chunks.data(), 1, two_chunks.size(), fifo);
    // Without the flush, the tail of the second chunk could stay in the stdio buffer while the
    // feeder sleeps; the reader would wait for it and the output would never reach the awaited
    // size.
    std::fflush(fifo);
    while (!counted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Closing the only writer gives the reader its end of file, which lets encrypt_file finish.
    std::fclose(fifo);
  });
  // Starts at a value other than the expected 0, so a call that never stored its result cannot
  // pass.
  std::atomic<int32_t> result{1};
  // Ends the wait below if the call fails early, when the output would never grow to the awaited
  // size.
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    // 256 workers of 4 blocks each, if nothing held the count down.
    result =
        encrypt_file(input.c_str(), output.c_str(), kPassword, kCost, 256, 1);
    returned = true;
  });
  const size_t before = thread_count(); // this, the feeder and the caller
  // The header and the first chunk are less than two chunks.
  while (!returned &&
         (!fs::exists(output) || fs::file_size(output) < 2 * kMiB)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An output of 2 MiB holds more than the header and the first chunk, so work on the second has
  // been done and the workers exist by now.
  const size_t during = thread_count();
  // Must come before the joins: the caller returns only at the end of the input, and the feeder
  // closes the FIFO only after this.
  counted = true;
  caller.join();
  feeder.join();
  EXPECT_EQ(result, 0);
  // With 8 processors and the three threads counted before, at most 11 are allowed, far below the
  // 256 asked for.
  EXPECT_LE(during, before + static_cast<size_t>(
                                 morvex::detail::available_processors()));
}

} // namespace
