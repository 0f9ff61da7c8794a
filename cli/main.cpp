#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/console_stream.h"
#include "output/output_file.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> storage;
#ifdef _WIN32
  // The narrow argv is in the ANSI code page; paths travel as UTF-8 inside the program.
  (void)argc;
  (void)argv;
  int wide_count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count)) {
    for (int i = 1; i < wide_count; ++i) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string arg(size > 0 ? size - 1 : 0, '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
      storage.push_back(std::move(arg));
    }
    LocalFree(wide);
  }
  const bool err_is_terminal = _isatty(_fileno(stderr)) != 0;
  std::ostream& out = plantscatter::standard_stream(stdout, std::cout);
  std::ostream& err = plantscatter::standard_stream(stderr, std::cerr);
#else
  // A standard stream that was closed stays unusable: /dev/null opened read-only takes its
  // number, so no file the program opens can take it and receive the summary or errors,
  // and writing to it fails as writing to the closed stream would.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != fd) return 1;
  }
  for (int i = 1; i < argc; ++i) storage.emplace_back(argv[i]);
  const bool err_is_terminal = isatty(fileno(stderr)) != 0;
  std::ostream& out = std::cout;
  std::ostream& err = std::cerr;
#endif
  plantscatter::remove_temporaries_on_signals();
  const std::vector<std::string_view> args(storage.begin(), storage.end());
  return plantscatter::run_cli(args, out, err, err_is_terminal);
}
