/*
 * Runs other programs and the shell for the whole-program tests, and reads the output they leave
 * behind. run_program picks one of two spawn_and_wait versions at compile time: CreateProcessW on
 * Windows, fork and execv elsewhere. Both send the child's standard output and error to two files
 * in the working folder, which run_program reads back and then deletes. povray_problems splits a
 * POV-Ray log back into whole messages and keeps only errors and warnings that are not expected.
 */
#include "tests/program_test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "plants/utf8_path.h"

namespace plantscatter::testing {

// A file that cannot be opened reads as empty text, because nothing can be copied from its buffer.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Each quote closes the quoted run, adds an escaped quote and reopens the run, so it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::filesystem::path build_path(const std::string& text) {
#ifdef _WIN32
  // "/tmp/map.png" becomes "Z:/tmp/map.png", while a path with a drive letter or a relative path
  // stays as it is.
  if (!text.empty() && text[0] == '/') return path_from_utf8("Z:" + text);
#endif
  return path_from_utf8(text);
}

#ifdef _WIN32

namespace {

// The argument quoted as the C runtime splits a command line back into arguments.
std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument still gets quotes, so it reaches the program as "" and is not dropped.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

HANDLE inheritable_file(const std::filesystem::path& path) {
  // The handle is inheritable, and CreateProcessW below passes TRUE for inheritance, so the child
  // gets it as a standard handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int spawn_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& folder, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
  std::wstring line = quote_argument(program.wstring());
  for (const std::string& arg : args) line += L" " + quote_argument(path_from_utf8(arg).wstring());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out_file = inheritable_file(out);
  HANDLE err_file = inheritable_file(err);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, folder.c_str(), &startup, &process);
  // The parent closes its copies whether or not the start worked, so no handle leaks and only the
  // child keeps the files open.
  for (HANDLE h : {in, out_file, err_file}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // An exception that ended the program shows as its NTSTATUS code.
  return code >= 0xC0000000u ? -1 : static_cast<int>(code);
}

}  // namespace

#else

namespace {

int spawn_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& folder, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
  // words owns the strings that argv points into, so it must stay alive and unchanged until execv
  // runs.
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Any setup step that fails in the child, or a failed execv, ends the child with 127; the
    // parent cannot tell that apart from a program that exits with 127 itself.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
        ::dup2(err_fd, 2) < 0 || ::chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // A wait cut short by a signal is retried, and any other failure returns -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child that a signal ended has no exit status and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

#endif

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& folder) {
  // The capture files go in the working folder, so a program that writes files with the same names
  // there would clash with them.
  const std::filesystem::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  ProgramRun run;
  // When the start fails the files may not exist, and out and err then read as empty.
  run.exit_code = spawn_and_wait(program, args, folder, out, err);
  run.out = read_file(out);
  run.err = read_file(err);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  std::filesystem::remove(err, ignored);
  return run;
}

#ifndef _WIN32

int run_shell(const std::string& command) {
  // On POSIX std::system returns a wait status, so it is decoded the same way as waitpid's.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const std::string& program) {
  // command -v prints nothing useful here; only its exit status is used.
  return run_shell("command -v " + shell_quote(program) + " >/dev/null 2>&1") == 0;
}

#endif

std::filesystem::path povray_include_folder() {
  for (const char* folder : {"/usr/share/povray-3.7/include", "/usr/share/povray/include",
                             "/usr/local/share/povray-3.7/include"}) {
    // The first of the three folders that holds crystal.ttf wins.
    if (std::filesystem::exists(std::filesystem::path(folder) / "crystal.ttf")) return folder;
  }
  return {};
}

// POV-Ray's messages that report an error, or a warning not in `expected_warnings`.
// POV-Ray wraps its messages at 80 columns, going on in lines that start with a space.
std::vector<std::string> povray_problems(const std::string& log,
                                         std::span<const char* const> expected_warnings) {
  std::vector<std::string> messages;
  std::string line;
  std::istringstream lines(log);
  while (std::getline(lines, line)) {
    // Progress lines end in a carriage return and are overwritten in place.
    if (const size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
    // A continuation line is added whole, leading space included, so "Parse Warning: a" followed
    // by " b" becomes "Parse Warning: a b".
    if (line.starts_with(' ') && !messages.empty()) {
      messages.back() += line;
    } else {
      messages.push_back(line);
    }
  }
  std::vector<std::string> problems;
  for (const std::string& message : messages) {
    std::string lower = message;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The match ignores case and may fall anywhere in the text, so a warning whose text contains
    // "error" is also reported.
    if (lower.find("error") != std::string::npos ||
        lower.find("render failed") != std::string::npos) {
      problems.push_back(message);
      continue;
    }
    const size_t warning = message.find("Parse Warning: ");
    if (warning == std::string::npos) continue;
    // 15 is the length of "Parse Warning: ", so text starts right after that prefix.
    const std::string text = message.substr(warning + 15);
    bool expected = false;
    // Expected warnings are matched as prefixes of the text that follows "Parse Warning: ".
    for (const char* known : expected_warnings) expected = expected || text.starts_with(known);
    if (!expected) problems.push_back(message);
  }
  return problems;
}

}  // namespace plantscatter::testing
