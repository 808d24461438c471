// open_file on an arbitrary input file with a fixed password and a work limit
// of kMaxCost, checked against open_bytes on the same bytes: the file's header
// is read from a stream and its payload in pieces, the memory's from one
// buffer, and the two must agree on the status, the chunk index and the
// plaintext; opened with the password key its header asks for, the file gives
// the same status. The output is created only once the header is proved;
// what was written before a later failure stays, and is never more than the
// chunks that authenticated. Both files are in a directory the harness makes
// under $TMPDIR and removes at exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sealed/sealed.h"
#include "sealed_support.h"

namespace {

using morvex::fuzz::require;
namespace sealed = morvex::sealed;

class Directory {
public:
  Directory() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") +
                          "/fuzz_sealed_open_file.XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
    input = path_ + "/input";
    output = path_ + "/output";
  }
  Directory(const Directory &) = delete;
  Directory &operator=(const Directory &) = delete;
  ~Directory() {
    unlink(input.c_str());
    unlink(output.c_str());
    rmdir(path_.c_str());
  }

  std::string input;
  std::string output;

private:
  std::string path_;
};

void write_file(const std::string &path,
                const std::vector<unsigned char> &bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  require(fd >= 0, "open the input");
  require(bytes.empty() || write(fd, bytes.data(), bytes.size()) ==
                               static_cast<ssize_t>(bytes.size()),
          "write the input");
  require(close(fd) == 0, "close the input");
}

// The file's bytes, or false when there is no file.
bool read_file(const std::string &path, std::vector<unsigned char> &bytes) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  require(fstat(fd, &status) == 0, "fstat the output");
  bytes.resize(static_cast<size_t>(status.st_size));
  require(bytes.empty() || read(fd, bytes.data(), bytes.size()) ==
                               static_cast<ssize_t>(bytes.size()),
          "read the output");
  close(fd);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const Directory directory;
  const morvex::fuzz::SealedInput input =
      morvex::fuzz::prepare_sealed(data, size);
  write_file(directory.input, input.bytes);

  const sealed::Result from_file =
      sealed::open_file(directory.input.c_str(), directory.output.c_str(),
                        morvex::fuzz::kPassword, morvex::fuzz::kMaxCost, 2, 1);
  const uint64_t room = input.parsed.ok()
                            ? sealed::payload_shape(size - input.header_size(),
                                                    input.header.chunk_size)
                                  .plaintext_size
                            : 0;
  const std::unique_ptr<unsigned char[]> plaintext(new unsigned char[room]);
  uint64_t plaintext_size = 0;
  const sealed::Result in_memory = sealed::open_bytes(
      input.bytes.data(), size, morvex::fuzz::kPassword, morvex::fuzz::kMaxCost,
      2, plaintext.get(), plaintext_size);
  morvex::fuzz::note_outcome(from_file);
  morvex::fuzz::require_same_result(from_file, in_memory,
                                    "open_file and open_bytes agree");

  std::vector<unsigned char> output;
  const bool exists = read_file(directory.output, output);
  if (in_memory.ok()) {
    require(exists && output == std::vector<unsigned char>(plaintext.get(),
                                                           plaintext.get() +
                                                               plaintext_size),
            "the file opens to the bytes' plaintext");
    require(unlink(directory.output.c_str()) == 0, "remove the output");
  } else if (exists) {
    // What was written stays (the package stages the output and keeps none
    // of a failed one), and it is never more than the chunks that
    // authenticated before the failure.
    require(output.size() <= plaintext_size &&
                std::equal(output.begin(), output.end(), plaintext.get()),
            "a failure leaves only authenticated plaintext");
    require(unlink(directory.output.c_str()) == 0, "remove the output");
  }
  if (input.password_key != nullptr) {
    const sealed::Result with_key =
        sealed::open_file(directory.input.c_str(), directory.output.c_str(),
                          *input.password_key, 2, 1);
    morvex::fuzz::require_same_result(with_key, from_file,
                                      "the password key opens as the password");
    unlink(directory.output.c_str());
  }
  return 0;
}
