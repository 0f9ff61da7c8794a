#include "output/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "plants/utf8_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plantscatter {

namespace {

std::string reason_of(int code) {
  return std::generic_category().message(code);
}

// FNV-1a: the temporary files of one target share a name stem made from the target's name,
// whatever its length, so a later write finds the ones a killed process left.
uint64_t name_hash(std::string_view name) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

std::string hex(uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

// ".plantscatter-" + 16 hex digits of the target's name + "-": 31 bytes.
std::string temporary_stem(const std::filesystem::path& file) {
  return std::string(kTemporaryPrefix) + hex(name_hash(utf8_from_path(file.filename())), 16) + "-";
}

// A name no other writer picks at the same moment: 43 bytes whatever the target's name, so
// every name the file system accepts for the target works.
std::filesystem::path temporary_path_for(const std::filesystem::path& file, uint64_t salt) {
  static std::atomic<uint64_t> counter{0};
  uint64_t mix =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (salt << 32) ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15u);
  mix ^= mix >> 31;
  mix *= 0xbf58476d1ce4e5b9u;
  mix ^= mix >> 29;
  const std::filesystem::path folder = file.parent_path();
  const std::filesystem::path name = path_from_utf8(temporary_stem(file) + hex(mix, 8) + ".tmp");
  return folder.empty() ? name : folder / name;
}

// ---- Removing temporaries when a signal ends the process ----
//
// The handler may only touch what is safe in a signal handler: a fixed table of paths,
// claimed and released through atomic states.

constexpr int kSlots = 8;
constexpr size_t kSlotPath = 4096;
enum SlotState : int { kFree = 0, kClaimed = 1, kHeld = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kSlotPath] = {};
};
Slot g_slots[kSlots];

int hold_temporary(const std::filesystem::path& path) {
  const std::string text = utf8_from_path(path);  // the native bytes outside Windows
  if (text.size() >= kSlotPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kClaimed)) {
      std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
      g_slots[i].state.store(kHeld);
      return i;
    }
  }
  return -1;
}

void release_temporary(int slot) {
  if (slot >= 0) g_slots[slot].state.store(kFree);
}

#ifndef _WIN32

void remove_and_reraise(int signal_number) {
  const int saved = errno;
  for (Slot& slot : g_slots) {
    if (slot.state.load() == kHeld) ::unlink(slot.path);
  }
  // The handler was installed with SA_RESETHAND: the signal, pending until the handler
  // returns, then ends the process as it would have without the handler.
  ::raise(signal_number);
  errno = saved;
}

// Temporaries of `file` whose writer is gone: a live writer holds a lock on its temporary
// until it is renamed, and the system drops the lock of a process that dies.
void remove_stale_temporaries(const std::filesystem::path& file, const std::filesystem::path& own) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const std::string stem = temporary_stem(file);
  const std::string own_name = own.filename().string();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(stem) || !name.ends_with(".tmp") || name == own_name ||
        name.size() != stem.size() + 12) {
      continue;
    }
    const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N: the descriptor they stand for,
// or -1.
int named_descriptor(const std::string& text) {
  if (text == "/dev/stdout") return 1;
  if (text == "/dev/stderr") return 2;
  std::string_view number;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (std::string_view(text).starts_with(prefix))
      number = std::string_view(text).substr(prefix.size());
  }
  if (number.empty() || number.size() > 6 ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  const int fd = std::stoi(std::string(number));
  return ::fcntl(fd, F_GETFD) == -1 ? -1 : fd;
}

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.known = true;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  return id;
}

#endif  // !_WIN32

}  // namespace

#ifndef _WIN32

FileIdentity file_identity(const std::filesystem::path& path) {
  struct stat st;
  if (path == kStandardOutputName) return ::fstat(1, &st) == 0 ? identity_of(st) : FileIdentity{};
  if (::stat(path.c_str(), &st) == 0) return identity_of(st);
  if (errno != ENOENT) return {};
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  if (::stat(folder.c_str(), &st) != 0) return {};
  FileIdentity id = identity_of(st);
  id.name = path.filename().string();
  return id;
}

bool resolve_output(const std::filesystem::path& path, OutputTarget* target, std::string* error) {
  OutputTarget out;
  out.shown = path;
  const std::string text = path.string();
  const int named = text == kStandardOutputName ? 1 : named_descriptor(text);
  if (named >= 0) {
    out.kind = OutputKind::kStream;
    out.descriptor = named;
    struct stat st;
    if (::fstat(named, &st) == 0) out.identity = identity_of(st);
    *target = std::move(out);
    return true;
  }

  std::filesystem::path file = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) {
      *error = "cannot write " + utf8_from_path(path) + ": " + reason_of(ELOOP);
      return false;
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    const ssize_t size = ::readlink(file.c_str(), link.data(), link.size());
    if (size < 0) {
      *error = "cannot write " + utf8_from_path(path) + ": " + reason_of(errno);
      return false;
    }
    link.resize(static_cast<size_t>(size));
    const std::filesystem::path next(link);
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  out.file = file;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    out.kind = OutputKind::kStream;
  }
  out.identity = file_identity(file);
  *target = std::move(out);
  return true;
}

OutputFile::~OutputFile() {
  abandon();
}

bool OutputFile::fail(int code, std::string* error) {
  return fail(reason_of(code), error);
}

bool OutputFile::fail(const std::string& reason, std::string* error) {
  *error = "cannot write " + utf8_from_path(target_.shown) + ": " + reason;
  abandon();
  return false;
}

bool OutputFile::open(const OutputTarget& target, std::string* error) {
  abandon();
  target_ = target;
  if (target.kind == OutputKind::kStream) {
    if (target.descriptor >= 0) {
      fd_ = target.descriptor;
      return true;
    }
    do {
      fd_ = ::open(target.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return fail(errno, error);
    owns_fd_ = true;
    return true;
  }

  // Permission bits, not access(): a file the user made read-only stays so even for root.
  struct stat existing;
  const bool exists = ::stat(target.file.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return fail(errno, error);
  if (exists && S_ISDIR(existing.st_mode)) return fail("it is a folder", error);
  if (exists && !(existing.st_mode & S_IWUSR)) return fail("the file is read-only", error);

  // The name is recorded for the signal handler before the file exists, so that no signal
  // can come between its creation and the record.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = temporary_path_for(target.file, static_cast<uint64_t>(::getpid()) + attempt);
    slot_ = hold_temporary(temporary_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      const int code = errno;
      release_temporary(slot_);
      slot_ = -1;
      errno = code;
      if (code != EEXIST) break;
    }
  }
  if (fd_ < 0) {
    const int code = errno;
    temporary_.clear();
    return fail(code, error);
  }
  owns_fd_ = true;
  // Marks the temporary as in use, for remove_stale_temporaries() in other processes.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  if (exists) {
    has_mode_ = true;
    mode_ = existing.st_mode & 0777;
    if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) return fail(errno, error);
  }
  return true;
}

bool OutputFile::write(std::string_view bytes, std::string* error) {
  if (fd_ < 0) return fail(EBADF, error);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), std::min<size_t>(bytes.size(), 1u << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno, error);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (fd_ < 0) return fail(EBADF, error);
  if (target_.kind == OutputKind::kStream) {
    const int fd = fd_;
    const bool owned = owns_fd_;
    fd_ = -1;
    owns_fd_ = false;
    if (owned && ::close(fd) != 0 && errno != EINTR) return fail(errno, error);
    return true;
  }
  // The duplicate keeps the lock while the file is closed and renamed.
  const int lock = ::dup(fd_);
  const int fd = fd_;
  fd_ = -1;
  owns_fd_ = false;
  // No fsync: it would cost seconds on files of hundreds of megabytes, and replacing by
  // rename already gives what editors rely on, the old file or the whole new one.
  if (::close(fd) != 0 && errno != EINTR) {
    const int code = errno;
    if (lock >= 0) ::close(lock);
    return fail(code, error);
  }
  if (::rename(temporary_.c_str(), target_.file.c_str()) != 0) {
    const int code = errno;
    if (lock >= 0) ::close(lock);
    return fail(code, error);
  }
  release_temporary(slot_);
  slot_ = -1;
  const std::filesystem::path written = temporary_;
  temporary_.clear();
  if (lock >= 0) ::close(lock);
  remove_stale_temporaries(target_.file, written);
  return true;
}

void OutputFile::abandon() {
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  release_temporary(slot_);
  slot_ = -1;
}

void remove_temporaries_on_signals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_and_reraise;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal the caller ignores (nohup, a shell's background job) stays ignored.
    struct sigaction old;
    if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

#else  // _WIN32

namespace {

std::string system_reason(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length ? std::wstring(message, length) : L"error " + std::to_wstring(code);
  if (message) LocalFree(message);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.' ||
                           text.back() == L' ')) {
    text.pop_back();
  }
  return utf8_from_path(std::filesystem::path(text));
}

}  // namespace

namespace {

// The volume's serial number and the file's index on it, which every name of the file (hard
// links, other spellings, short names) shares; false when the file cannot be opened.
bool file_id(const std::filesystem::path& path, FileIdentity* id) {
  // No access is asked for: only the file's information is read, even from a file that is
  // open elsewhere. Folders need the backup flag to be opened at all.
  const HANDLE handle = CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!got) return false;
  id->known = true;
  id->device = info.dwVolumeSerialNumber;
  id->inode = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

}  // namespace

// A file that exists is known by its file ID; one that does not yet, by its folder's ID and
// its name, as on POSIX systems.
FileIdentity file_identity(const std::filesystem::path& path) {
  FileIdentity id;
  if (path == kStandardOutputName) {
    id.known = true;
    id.name = "-";
    return id;
  }
  if (file_id(path, &id)) return id;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return {};
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  if (!file_id(folder, &id)) return {};
  // Names differ only in case on Windows' file systems, which ignore it.
  id.name = utf8_from_path(path.filename());
  for (char& c : id.name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return id;
}

bool resolve_output(const std::filesystem::path& path, OutputTarget* target, std::string*) {
  OutputTarget out;
  out.shown = path;
  if (path == kStandardOutputName) {
    out.kind = OutputKind::kStream;
    out.descriptor = 1;
    out.identity = file_identity(path);
  } else {
    out.file = path;
    out.identity = file_identity(path);
  }
  *target = std::move(out);
  return true;
}

OutputFile::~OutputFile() {
  abandon();
}

bool OutputFile::fail(int code, std::string* error) {
  return fail(reason_of(code), error);
}

bool OutputFile::fail(const std::string& reason, std::string* error) {
  *error = "cannot write " + utf8_from_path(target_.shown) + ": " + reason;
  abandon();
  return false;
}

bool OutputFile::open(const OutputTarget& target, std::string* error) {
  abandon();
  target_ = target;
  if (target.kind == OutputKind::kStream) {
    fd_ = target.descriptor;
    return true;
  }
  const DWORD attributes = GetFileAttributesW(target.file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail("it is a folder", error);
    if (attributes & FILE_ATTRIBUTE_READONLY) return fail("the file is read-only", error);
  }
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = temporary_path_for(target.file, GetCurrentProcessId() + attempt);
    fd_ = _wopen(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temporary_.clear();
    return fail(errno, error);
  }
  owns_fd_ = true;
  slot_ = hold_temporary(temporary_);  // kept for symmetry; Windows has no such signals
  return true;
}

bool OutputFile::write(std::string_view bytes, std::string* error) {
  while (!bytes.empty()) {
    const int written =
        _write(fd_, bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 30)));
    if (written < 0) return fail(errno, error);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (target_.kind == OutputKind::kStream) {
    fd_ = -1;
    return true;
  }
  const int fd = fd_;
  fd_ = -1;
  owns_fd_ = false;
  if (_close(fd) != 0) return fail(errno, error);
  if (!MoveFileExW(temporary_.c_str(), target_.file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(system_reason(GetLastError()), error);
  }
  temporary_.clear();
  release_temporary(slot_);
  slot_ = -1;
  return true;
}

void OutputFile::abandon() {
  if (fd_ >= 0 && owns_fd_) _close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
  temporary_.clear();
  release_temporary(slot_);
  slot_ = -1;
}

void remove_temporaries_on_signals() {}

#endif  // _WIN32

}  // namespace plantscatter
