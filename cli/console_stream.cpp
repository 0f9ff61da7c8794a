#include "cli/console_stream.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace plantscatter {
namespace {

// Collects UTF-8 and hands it to the console as UTF-16 at each flush and line end. A
// character cut by a flush waits for its remaining bytes.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n' && sync() != 0) return traits_type::eof();
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (pending_.find('\n') != std::string::npos && sync() != 0) return 0;
    return n;
  }

  int sync() override {
    // The end of the last whole character.
    size_t end = pending_.size();
    size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(pending_[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      const unsigned char first = static_cast<unsigned char>(pending_[lead - 1]);
      const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
      if (end - (lead - 1) < length) end = lead - 1;
    }
    if (end == 0) return 0;
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(end), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(end), wide.data(), size);
    pending_.erase(0, end);
    const wchar_t* at = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(console_, at, left, &written, nullptr) || written == 0) return -1;
      at += written;
      left -= written;
    }
    return 0;
  }

 private:
  HANDLE console_;
  std::string pending_;
};

}  // namespace

std::ostream& standard_stream(std::FILE* file, std::ostream& standard) {
  const int fd = _fileno(file);
  _setmode(fd, _O_BINARY);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return standard;
  // Lives as long as the program: the stream is used up to its last line.
  static ConsoleBuffer* buffers[2] = {};
  static std::ostream* streams[2] = {};
  const int slot = file == stderr ? 1 : 0;
  if (streams[slot] == nullptr) {
    buffers[slot] = new ConsoleBuffer(handle);
    streams[slot] = new std::ostream(buffers[slot]);
  }
  return *streams[slot];
}

}  // namespace plantscatter

#endif  // _WIN32
