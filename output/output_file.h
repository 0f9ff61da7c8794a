// Writing an output file so that no failure, crash or signal can destroy data.
//
// A regular file is written under a short hidden temporary name in the folder of the file
// it replaces and renamed over it only once complete, so a reader sees the old file or the
// whole new one, never a part. A symbolic link is followed: the file it points to is
// replaced in that file's own folder and the link stays. A hard-linked file is replaced
// under the name given; its other names keep the old contents. An existing file without
// write permission is refused, root included. Devices, pipes, sockets, "-" (standard output)
// and /dev/stdout, /dev/stderr and /dev/fd/N take the bytes directly, as there is nothing to
// rename over; their write errors are failures too.
#ifndef PLANTSCATTER_OUTPUT_OUTPUT_FILE_H_
#define PLANTSCATTER_OUTPUT_OUTPUT_FILE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace plantscatter {

// A file as the system tells files apart: device and inode for one that exists; for one
// that does not exist yet, the folder's device and inode and the name in it. Two paths that
// reach the same file (through "..", symbolic links or hard links) get equal identities.
struct FileIdentity {
  bool known = false;  // false: the path or its folder cannot be looked at
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string name;  // empty for a file that exists
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// How an output is written.
enum class OutputKind {
  kFile,    // a regular file, new or replaced, written through a temporary file
  kStream,  // a device, pipe, socket or open descriptor, written directly
};

struct OutputTarget {
  OutputKind kind = OutputKind::kFile;
  std::filesystem::path shown;  // the path as given, for messages
  std::filesystem::path file;   // kFile: the file replaced once links are followed
  int descriptor = -1;          // kStream: an open descriptor to write to, or -1 to open `file`
  FileIdentity identity;
};

// "-", the conventional name for standard output.
inline constexpr std::string_view kStandardOutputName = "-";

// Works out where `path` leads: follows symbolic links, recognises standard output and
// non-regular files. Fails only for links that loop or cannot be read; a missing file or
// folder is reported when writing.
bool resolve_output(const std::filesystem::path& path, OutputTarget* target, std::string* error);

// The identity of the file `path` names, following symbolic links.
FileIdentity file_identity(const std::filesystem::path& path);

// One output being written. Nothing is visible under the target's name until commit();
// a file destroyed or abandoned before then leaves no trace, and a signal that ends the
// process removes the temporary file too (see remove_temporaries_on_signals()).
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Refuses an existing regular file without write permission and a folder. Errors read
  // "cannot write PATH: REASON", PATH as given.
  bool open(const OutputTarget& target, std::string* error);
  bool write(std::string_view bytes, std::string* error);
  // Finishes the file: renames the temporary over the target, or for a stream checks that
  // every byte went out. Then removes temporaries of the same target left by processes that
  // were killed or crashed before they could.
  bool commit(std::string* error);
  // Removes the temporary file; a stream keeps what it was sent.
  void abandon();

 private:
  bool fail(int code, std::string* error);
  bool fail(const std::string& reason, std::string* error);

  OutputTarget target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool owns_fd_ = false;
  int slot_ = -1;  // the signal cleanup's record of the temporary
  bool has_mode_ = false;
  uint32_t mode_ = 0;
};

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove every temporary
// file an OutputFile holds open and then end the process by the same signal. For programs
// that write outputs; a no-op where there are no such signals.
void remove_temporaries_on_signals();

// The prefix of every temporary file name, which lets a later write recognise those that a
// killed process left behind.
inline constexpr std::string_view kTemporaryPrefix = ".plantscatter-";

}  // namespace plantscatter

#endif  // PLANTSCATTER_OUTPUT_OUTPUT_FILE_H_
