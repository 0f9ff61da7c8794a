// What the whole-program tests share: files read and written whole, programs run with their
// output caught (on POSIX systems and on Windows), shell commands, and where POV-Ray keeps
// its include files.
#ifndef PLANTSCATTER_TESTS_PROGRAM_TEST_UTIL_H_
#define PLANTSCATTER_TESTS_PROGRAM_TEST_UTIL_H_

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace plantscatter::testing {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// A path the build gave as text (CMake's own form): on Windows a path from the root of a
// POSIX file system, as a cross build running under wine has them, is found on drive Z:.
std::filesystem::path build_path(const std::string& text);

struct ProgramRun {
  int exit_code = -1;  // -1: the program did not exit by itself (a signal, a crash)
  std::string out;
  std::string err;
};

// Runs `program` with `args` (UTF-8) in the working folder `folder`, with no standard input,
// and catches its standard output and error in files there, which it then removes.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& folder);

// The word quoted for a POSIX shell, whatever characters it holds.
std::string shell_quote(const std::string& word);

#ifndef _WIN32
// Runs the command through the shell; its exit status, or -1 when it did not exit.
int run_shell(const std::string& command);

// Whether the program is found on the PATH.
bool on_path(const std::string& program);
#endif

// The folder of POV-Ray's standard include files, where povray-includes puts crystal.ttf
// (the viewer scene's caption font); empty when there is none.
std::filesystem::path povray_include_folder();

// POV-Ray's messages in `log` (its standard error) that report an error, or a warning that
// does not start with one of `expected_warnings`; one line each.
std::vector<std::string> povray_problems(const std::string& log,
                                         std::span<const char* const> expected_warnings);

}  // namespace plantscatter::testing

#endif  // PLANTSCATTER_TESTS_PROGRAM_TEST_UTIL_H_
