#include "tests/program_test_util.h"

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plantscatter::testing {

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

int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const std::string& program) {
  return run_shell("command -v " + shell_quote(program) + " >/dev/null 2>&1") == 0;
}

std::filesystem::path povray_include_folder() {
  for (const char* folder : {"/usr/share/povray-3.7/include", "/usr/share/povray/include",
                             "/usr/local/share/povray-3.7/include"}) {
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
    if (lower.find("error") != std::string::npos ||
        lower.find("render failed") != std::string::npos) {
      problems.push_back(message);
      continue;
    }
    const size_t warning = message.find("Parse Warning: ");
    if (warning == std::string::npos) continue;
    const std::string text = message.substr(warning + 15);
    bool expected = false;
    for (const char* known : expected_warnings) expected = expected || text.starts_with(known);
    if (!expected) problems.push_back(message);
  }
  return problems;
}

}  // namespace plantscatter::testing
