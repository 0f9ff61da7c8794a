/*
 * Turns the program's arguments into CliOptions and runs one of four paths: help, version, a
 * census of the map's key-colour pixels, or the full run that scatters plants and writes a POV-Ray
 * include file. The full run works in a fixed order: it checks the counts, resolves the map's
 * absolute path and both outputs, and refuses outputs that name the map or each other, all before
 * the map is read. Only then does it scatter with one seeded Random, write the optional marked
 * map, then the export, then warnings and a summary. Errors pass through report, which escapes
 * control characters in the arguments it quotes.
 */
#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "export/export_paths.h"
#include "export/export_writer.h"
#include "output/output_file.h"
#include "plants/utf8_path.h"
#include "png/png_encode.h"
#include "scatter/census.h"
#include "scatter/plant_memory.h"
#include "scatter/random.h"
#include "scatter/scatter.h"

namespace plantscatter {

namespace {

// Prefix of every error, warning and version line this file writes; the progress line goes without
// it.
constexpr std::string_view kProgram = "plantscatter-cli";

// Strict decimal: an optional "-" and digits, nothing else, no overflow.
template <typename Int>
bool parse_decimal(std::string_view text, Int* value) {
  // Empty text is refused before from_chars runs. For an unsigned Int a '-' makes from_chars fail,
  // so only signed types accept a leading minus.
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  const auto [stop, code] = std::from_chars(text.data(), end, *value);
  // Needing stop == end refuses trailing text: "12x" stops at 'x'. A value past Int's range comes
  // back as result_out_of_range and is refused too.
  return code == std::errc() && stop == end;
}

// A count is plain decimal digits. Signs are refused rather than read, so that "+5" and
// "-1" get the same kind of answer: a usage error that says what a count is.
bool parse_count(std::string_view text, CliOptions* options, std::vector<bool>* given,
                 std::string* error) {
  // TYPE is the text before the first '=', so "3=100" gives type 3 and the count text "100". A
  // missing '=', a non-number such as "x=5" or a type outside 1 to kPlantTypeCount all get the
  // same message.
  const size_t equals = text.find('=');
  int type_id = 0;
  if (equals == std::string_view::npos || !parse_decimal(text.substr(0, equals), &type_id) ||
      type_id < 1 || type_id > kPlantTypeCount) {
    *error = "--count takes TYPE=N with TYPE from 1 to 10, not '" + std::string(text) + "'";
    return false;
  }
  const std::string_view number = text.substr(equals + 1);
  std::string quoted = "'";  // built in steps: GCC 12 warns falsely of "'" + std::string
  quoted += text;
  quoted += '\'';
  // The sign is checked before the digit test so that "-1" is reported as negative. "+5" fails the
  // digit test below because '+' is not a digit.
  if (number.starts_with('-')) {
    *error = "the count in " + quoted + " is negative; a count is a whole number, 0 or more";
    return false;
  }
  const bool digits =
      !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits) {
    *error = "the count in " + quoted + " is not a whole number: write digits only, 0 or more";
    return false;
  }
  // The text is all digits here, so from_chars can only fail by overflow: "9223372036854775808" is
  // one past the int64_t maximum and gets result_out_of_range.
  int64_t count = 0;
  const auto [stop, code] = std::from_chars(number.data(), number.data() + number.size(), count);
  if (code != std::errc() || stop != number.data() + number.size()) {
    *error = "the count in " + quoted + " is too large; the most is " +
             std::to_string(std::numeric_limits<int64_t>::max());
    return false;
  }
  // The duplicate test comes after the value is checked, so a bad second value reports its own
  // fault first. given is indexed by type id, and its index 0 stays unused.
  if ((*given)[static_cast<size_t>(type_id)]) {
    *error = "the count of type " + std::to_string(type_id) + " is given twice";
    return false;
  }
  (*given)[static_cast<size_t>(type_id)] = true;
  // A count of 0 is stored and still marks the type as given, so a second --count for that type is
  // refused.
  options->counts[type_id] = count;
  return true;
}

// Same shape and order as parse_count: type first, then the value via parse_spacing, then the
// duplicate test against its own given vector, so a count and a spacing for one type do not clash.
bool parse_spacing_option(std::string_view text, CliOptions* options, std::vector<bool>* given,
                          std::string* error) {
  const size_t equals = text.find('=');
  int type_id = 0;
  int64_t spacing = 0;
  if (equals == std::string_view::npos || !parse_decimal(text.substr(0, equals), &type_id) ||
      type_id < 1 || type_id > kPlantTypeCount) {
    *error = "--spacing takes TYPE=D with TYPE from 1 to 10, not '" + std::string(text) + "'";
    return false;
  }
  if (!parse_spacing(text.substr(equals + 1), &spacing)) {
    *error = "the spacing in '" + std::string(text) +
             "' is not a decimal number of at least 0 with at most 6 decimals";
    return false;
  }
  if ((*given)[static_cast<size_t>(type_id)]) {
    *error = "the spacing of type " + std::to_string(type_id) + " is given twice";
    return false;
  }
  (*given)[static_cast<size_t>(type_id)] = true;
  options->spacings[type_id] = spacing;
  return true;
}

// Shows progress of long work on a terminal: nothing for the first half second, then the
// percentage, overwritten in place.
class ProgressLine {
 public:
  // start_ is set when the object is made, so the half-second delay runs from construction, not
  // from the first callback.
  ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  // Clearing in the destructor means any early return leaves no half-drawn percentage on the
  // terminal.
  ~ProgressLine() { clear(); }

  // When disabled it returns an empty ProgressFn, which callers can test to skip progress
  // entirely. The lambda captures this, so it must not be called after the ProgressLine is gone.
  // It returns true on every call.
  ProgressFn callback(std::string label) {
    if (!enabled_) return {};
    return [this, label](double fraction) {
      const auto now = std::chrono::steady_clock::now();
      // Truncation, not rounding: 0.999 shows 99. Only a changed percentage is redrawn, which
      // keeps writes to about a hundred at most.
      const int percent = static_cast<int>(fraction * 100);
      if (now - start_ >= std::chrono::milliseconds(500) && percent != last_percent_) {
        last_percent_ = percent;
        // '\r' returns to the start of the line, so each percentage overwrites the last one.
        err_ << '\r' << label << ": " << percent << "%  " << std::flush;
        shown_ = true;
      }
      return true;
    };
  }

  void clear() {
    if (!shown_) return;
    // "\033[K" erases to the end of the line. Resetting last_percent_ lets a later callback redraw
    // even the same percentage.
    err_ << "\r\033[K" << std::flush;
    shown_ = false;
    last_percent_ = -1;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
  int last_percent_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Any byte of 0x80 or above counts as non-ASCII, and every byte of a multi-byte UTF-8 character is
// such a byte.
bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Takes the last four characters at most. A path shorter than four can never equal ".png". On
// Windows "HILL.PNG" lowercases to ".png" and matches; elsewhere it is refused.
bool has_png_ending(std::string_view path) {
  std::string ending(path.substr(path.size() - std::min<size_t>(path.size(), 4)));
#ifdef _WIN32
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return ends_with(ending, ".png");
}

}  // namespace

// Printable bytes and every byte of 0x80 or above pass unchanged, so UTF-8 text survives. Newline,
// tab and carriage return become two-character escapes. Every other control byte, and 0x7f,
// becomes \x and two hex digits: 0x1b gives '1' from 0x1b >> 4 and 'b' from 0x1b & 15, so "\x1b".
std::string terminal_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    }
  }
  return shown;
}

namespace {

// The census: per type, the pixels of its key colour and the near misses, and how many of
// each are fully transparent.
int run_census(const CliOptions& options, std::ostream& out, std::ostream& err,
               bool err_is_terminal) {
  // The map is read by the path as given, like a map that is processed.
  const std::filesystem::path map_path = path_from_utf8(options.map);
  // The UTF-8 text as given, kept for the heading line.
  const std::string shown = options.map;
  ProgressLine progress(err, err_is_terminal && !options.quiet);
  MapCensus census;
  std::string error;
  // The line is cleared before the error is written, so the message does not trail the percentage.
  if (!census_png_file(map_path, options.limits, &census, &error,
                       progress.callback("reading map"))) {
    progress.clear();
    err << kProgram << ": " << terminal_text(error) << "\n";
    return kExitFailed;
  }
  progress.clear();
  out << terminal_text(shown) << ": " << census.width << " x " << census.height << " pixels\n";
  out << "type      key colour     exact  transparent    near  transparent\n";
  // One row per entry of kPlantTypes, even for types with no pixels at all. The row goes through a
  // 128-byte buffer, which snprintf cuts short rather than overflows.
  for (const PlantType& type : kPlantTypes) {
    const TypeCensus& t = census.type(type.id);
    const std::string key = std::to_string(type.key.r) + "," + std::to_string(type.key.g) + "," +
                            std::to_string(type.key.b);
    char line[128];
    std::snprintf(line, sizeof line, "%-9s %-11s %9llu %12llu %7llu %12llu\n",
                  std::string(type.label).c_str(), key.c_str(),
                  static_cast<unsigned long long>(t.exact),
                  static_cast<unsigned long long>(t.exact_transparent),
                  static_cast<unsigned long long>(t.near),
                  static_cast<unsigned long long>(t.near_transparent));
    out << line;
  }
  out << "exact: pixels of the key colour, where plants grow (fully transparent ones too)\n"
         "near: pixels within "
      << kNearMissDistance
      << " of the key colour in each of red, green and blue but not equal to it, as\n"
         "  anti-aliased edges, soft brushes and colour-managed saves leave them; no plant "
         "grows there\n";
  return kExitOk;
}

// Which file was written, for the summary: the POV-Ray it needs and whether it renders by
// itself or is for including in a scene.
std::string form_line(const CliOptions& options) {
  // The 3.8 form also gets a hint naming --pov-version 3.7; the 3.7 form does not.
  std::string line =
      options.pov_version == PovVersion::k37 ? "POV-Ray 3.7 form" : "POV-Ray 3.8 form";
  if (!options.viewer_scene) line += " to include in a scene";
  if (options.pov_version == PovVersion::k38) line += "; use --pov-version 3.7 for POV-Ray 3.7";
  return line;
}

// POV-Ray 3.7 reads names as ASCII and turns every other character into a space, so it
// cannot open a map or an include file whose path holds others. Shown even with --quiet:
// the file is written, but it will not render as it is.
void warn_unreadable_names(const CliOptions& options, std::string_view map_path,
                           std::string_view export_path, std::ostream& err) {
  // Only the 3.7 form is checked, since the note above limits the problem to that version.
  if (options.pov_version != PovVersion::k37) return;
  if (!is_ascii(map_path)) {
    err << kProgram << ": warning: POV-Ray 3.7 cannot open " << map_path
        << ", whose path holds characters that are not ASCII; move or rename the map and "
           "process it again to render the file\n";
  }
  if (!is_ascii(export_path)) {
    err << kProgram << ": warning: POV-Ray 3.7 cannot open " << export_path
        << ", whose path holds characters that are not ASCII; write the export under another "
           "name with --output\n";
  }
}

// Alpha is ignored, so plants may stand on pixels that show nothing in a paint program; a
// user who did not mean them there learns of it. Shown even with --quiet.
void warn_transparent_plants(const std::array<uint64_t, kPlantTypeCount>& transparent,
                             const PlantCounts& counts, std::string_view map_path,
                             std::ostream& err) {
  for (const PlantType& type : kPlantTypes) {
    // transparent is zero-based, so type id 1 reads index 0, while counts is indexed by the id
    // itself.
    const uint64_t n = transparent[static_cast<size_t>(type.id - 1)];
    // Types with no plants on transparent pixels produce no line.
    if (n == 0) continue;
    err << kProgram << ": warning: " << n << " of the " << counts[type.id] << " plants of "
        << type.label << " stand on fully transparent pixels of " << map_path
        << "; their colour counts, whatever their alpha\n";
  }
}

}  // namespace

// A raw string literal printed by --help. The ranges it states, such as the seed's maximum and the
// default for --max-pixels, are meant to match the checks in parse_cli_args.
std::string cli_usage() {
  return R"(Usage: plantscatter-cli MAP.png --count TYPE=N [--count TYPE=N ...] [options]
       plantscatter-cli MAP.png --census
       plantscatter-cli --help | --version

Places N plants of each plant TYPE (1 to 10) on distinct random pixels of the type's key
colour in the plant map MAP.png, and writes a POV-Ray include file listing them, by default
beside the map as MAP_export.inc. Only the exact key colour counts, whatever the alpha.

Key colours (red, green, blue):
  1  0,255,255    2  0,0,255      3  255,0,255    4  255,0,0      5  255,128,0
  6  255,255,0    7  0,255,0      8  0,0,0        9  64,64,64    10  128,128,128

Options:
  -c, --count TYPE=N     place N plants of type TYPE (N in digits, 0 or more)
      --spacing TYPE=D   keep plants of type TYPE at least D pixels apart (a decimal
                         number such as 6 or 2.5; 0, the default, is none). D is the
                         plant's footprint: plants of two types stand at least the mean of
                         their spacings apart, so with --spacing 1=8 --spacing 2=4 plants
                         of type 1 are 8 apart, of type 2 4 apart, and 6 from each other.
                         Types are placed 1 to 10, each candidate kept if it fits; a type
                         that cannot get its count that way is refused with how many fit
      --seed S           seed the random choice (0 to 18446744073709551615): the same map,
                         counts and seed give the same file, byte for byte; a run without
                         it prints the seed it drew
  -o, --output FILE      write the include file to FILE instead of beside the map; a
                         folder takes it under its usual name, - is standard output
      --marked-map FILE  also write the map with every chosen pixel painted 30,30,30 as a PNG
                         (- is standard output)
      --pov-version V    write the include file for POV-Ray V: 3.8 (the default) or 3.7,
                         which lacks the mixed arrays of the 3.8 form and gets one array
                         per plant value instead
      --no-viewer-scene  write the form to include in your own scene: the declarations and
                         plant rows without the viewer scene (camera, lights, grid, map),
                         keeping a topo_scale that the scene declares before the include
      --census           write nothing; print, for each type, the pixels of its key colour
                         and the near misses (within 16 in red, green and blue, not exact),
                         and how many of each are fully transparent
      --max-pixels N     refuse maps of more than N pixels (default 1073741824); raise it
                         for bigger maps. Maps over 1000000 pixels wide or high are refused
                         whatever N. --marked-map holds the map whole, 4 bytes a pixel
  -q, --quiet            print nothing but errors and warnings
  -h, --help             show this help
      --version          show the program's version

Outputs never replace the map: an output that is the map (by any path or link) or that
is the other output is refused. A file is replaced whole or not at all; a symbolic link
is kept and the file it points to replaced; devices and pipes are written directly.

Exit status: 0 when the file was written (or the census printed), 1 for a map, count or
file that cannot be processed or written, 2 for wrong usage, an output that would replace
the map among it.
)";
}

bool parse_cli_args(std::span<const std::string_view> args, CliOptions* options,
                    std::string* error) {
  // Options are parsed into a local CliOptions and moved out only on success, so *options is left
  // untouched when parsing fails.
  CliOptions parsed;
  std::vector<bool> given(kPlantTypeCount + 1, false);
  std::vector<bool> spacing_given(kPlantTypeCount + 1, false);
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // An argument that does not start with '-', or that is shorter than two characters, is the
    // map; a lone "-" is therefore a map path. After "--" every argument is taken as the map.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      if (!parsed.map.empty()) {
        *error = "only one map can be given; '" + std::string(arg) + "' is one too many";
        return false;
      }
      // Reached only by an empty argument, because its size is below 2.
      if (arg.empty()) {
        *error = "the map's path is empty";
        return false;
      }
      parsed.map = std::string(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // "--name=value" and "--name value" are both accepted for options that take a value.
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // Only long options split at the first '=': "--count=3=100" gives the name "--count" and the
    // value "3=100", which parse_count then splits at its own first '='. A short form such as
    // "-c=3" is not split and ends up as an unknown option.
    if (arg.starts_with("--")) {
      if (const size_t equals = arg.find('='); equals != std::string_view::npos) {
        name = arg.substr(0, equals);
        inline_value = arg.substr(equals + 1);
      }
    }
    // Without an inline value, the next argument is consumed by advancing i, even one that starts
    // with '-': "--output -" takes "-" as the file name.
    auto value = [&](std::string_view* out) {
      if (inline_value) {
        *out = *inline_value;
        return true;
      }
      if (i + 1 >= args.size()) {
        *error = std::string(name) + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    // Refuses forms such as "--quiet=1" for options that take no value.
    auto no_value = [&] {
      if (!inline_value) return true;
      *error = std::string(name) + " takes no value";
      return false;
    };

    std::string_view v;
    if (name == "-h" || name == "--help") {
      if (!no_value()) return false;
      parsed.help = true;
    } else if (name == "--version") {
      if (!no_value()) return false;
      parsed.version = true;
    } else if (name == "--census") {
      if (!no_value()) return false;
      parsed.census = true;
    } else if (name == "-q" || name == "--quiet") {
      if (!no_value()) return false;
      parsed.quiet = true;
    } else if (name == "-c" || name == "--count") {
      if (!value(&v) || !parse_count(v, &parsed, &given, error)) return false;
    } else if (name == "--spacing") {
      if (!value(&v) || !parse_spacing_option(v, &parsed, &spacing_given, error)) return false;
    } else if (name == "--seed") {
      uint64_t seed = 0;
      if (!value(&v)) return false;
      // A leading '-' is refused here so that "-1" gets the range message. A value past
      // 18446744073709551615 overflows parse_decimal and gets the same message.
      if (v.starts_with('-') || !parse_decimal(v, &seed)) {
        *error = "--seed takes a whole number from 0 to 18446744073709551615, not '" +
                 std::string(v) + "'";
        return false;
      }
      parsed.seed = seed;
    } else if (name == "-o" || name == "--output") {
      if (!value(&v)) return false;
      if (v.empty()) {
        *error = "--output needs a file name";
        return false;
      }
      parsed.output = std::string(v);
    } else if (name == "--marked-map") {
      if (!value(&v)) return false;
      if (v.empty()) {
        *error = "--marked-map needs a file name";
        return false;
      }
      parsed.marked_map = std::string(v);
    } else if (name == "--pov-version") {
      if (!value(&v)) return false;
      if (v == "3.7") {
        parsed.pov_version = PovVersion::k37;
      } else if (v == "3.8") {
        parsed.pov_version = PovVersion::k38;
      } else {
        *error = "--pov-version takes 3.7 or 3.8, not '" + std::string(v) + "'";
        return false;
      }
    } else if (name == "--no-viewer-scene") {
      if (!no_value()) return false;
      parsed.viewer_scene = false;
    } else if (name == "--max-pixels") {
      uint64_t max_pixels = 0;
      if (!value(&v)) return false;
      // Zero is refused because no map could pass a limit of 0 pixels.
      if (v.starts_with('-') || !parse_decimal(v, &max_pixels) || max_pixels == 0) {
        *error = "--max-pixels takes a whole number above 0, not '" + std::string(v) + "'";
        return false;
      }
      parsed.limits.max_pixels = max_pixels;
    } else {
      *error = "unknown option '" + std::string(arg) + "'";
      return false;
    }
  }
  // Help and version need no map; every other run does.
  if (!parsed.help && !parsed.version && parsed.map.empty()) {
    *error = "no map given";
    return false;
  }
  // The census refuses counts and outputs; std::count over given is nonzero if any --count
  // appeared.
  if (parsed.census && (std::count(given.begin(), given.end(), true) > 0 ||
                        !parsed.output.empty() || !parsed.marked_map.empty())) {
    *error =
        "--census only counts the map's pixels and writes nothing: it takes no --count, "
        "--output or --marked-map";
    return false;
  }
  *options = std::move(parsed);
  return true;
}

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            bool err_is_terminal) {
  namespace fs = std::filesystem;
  // Timed from before parsing, so the reported seconds cover the whole run up to the summary.
  const auto start = std::chrono::steady_clock::now();
  CliOptions options;
  std::string error;
  if (!parse_cli_args(args, &options, &error)) {
    err << kProgram << ": " << terminal_text(error) << "\nTry '" << kProgram << " --help'.\n";
    return kExitUsage;
  }
  // Help is tested before version, so "--help --version" prints only the help.
  if (options.help) {
    out << cli_usage() << std::flush;
    if (!out) {
      err << kProgram << ": cannot write to standard output\n";
      return kExitFailed;
    }
    return kExitOk;
  }
  if (options.version) {
    out << kProgram << " " << PLANTSCATTER_VERSION << "\n";
    return kExitOk;
  }
  // Lives until run_cli returns, and its destructor clears any percentage left on screen.
  ProgressLine progress(err, err_is_terminal && !options.quiet);
  // Messages hold paths and arguments as given, whose control characters are shown escaped;
  // line breaks of the messages' own (one line per short type, say) stay.
  std::vector<std::string> raw;
  // Only arguments holding control characters are kept, since only those change under
  // terminal_text.
  for (std::string_view arg : args) {
    if (terminal_text(arg) != arg) raw.emplace_back(arg);
  }
  // Each raw argument quoted in the message is first replaced by its escaped form. Argument
  // "a\nb.png" in "cannot open a\nb.png" becomes "a\\nb.png", so its newline is not taken as a
  // line break. Each remaining line is then escaped on its own, keeping the message's own line
  // breaks. The search resumes past each replacement, so escaped text is not searched again, and
  // the second pass leaves it unchanged because backslashes are printable.
  auto report = [&](const std::string& message, int code) {
    progress.clear();
    std::string shown = message;
    for (const std::string& text : raw) {
      const std::string escaped = terminal_text(text);
      for (size_t at = shown.find(text); at != std::string::npos;
           at = shown.find(text, at + escaped.size())) {
        shown.replace(at, text.size(), escaped);
      }
    }
    std::string lines;
    size_t start = 0;
    for (size_t end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1) {
      lines += terminal_text(std::string_view(shown).substr(start, end - start)) + "\n";
    }
    lines += terminal_text(std::string_view(shown).substr(start));
    err << kProgram << ": " << lines << "\n" << std::flush;
    return code;
  };
  auto fail = [&](const std::string& message) { return report(message, kExitFailed); };
  // The census runs before the count checks, so it needs no --count. It builds its own
  // ProgressLine, and this one is cleared first.
  if (options.census) {
    progress.clear();
    return run_census(options, out, err, err_is_terminal);
  }

  // The counts are checked before any file is touched, so a wrong count fails fast.
  if (!check_counts(options.counts, &error)) return fail(error);
  if (!check_counts_fit(options.counts, &error)) return fail(error);
  if (options.counts.total() == 0) {
    return fail("no plants to process: give at least one --count TYPE=N with N above 0");
  }

  // The map is read by the path as given. Its absolute path, written into the export, takes
  // the folder as the system resolves it ("sub/.." leads where the link "sub" leads), and the
  // file's own name.
  const fs::path map_path = path_from_utf8(options.map);
  std::error_code ec;
  // Only the folder is made canonical; the file name is appended as given, so a map that is itself
  // a link keeps its own name. A bare file name has an empty parent, which stands for ".". A
  // folder that does not exist fails here.
  const fs::path map_folder =
      fs::canonical(map_path.parent_path().empty() ? fs::path(".") : map_path.parent_path(), ec);
  if (ec) return fail("cannot open " + options.map + ": " + ec.message());
  const std::string full_path = utf8_from_path(map_folder / map_path.filename());
  if (!check_local_map_path(full_path, &error)) return fail(error);
  // The include file names the map by its base name and ".png"; any other ending would
  // make it name a file that does not exist. Windows' file names ignore case, so there
  // "HILL.PNG" is that file too.
  if (!has_png_ending(full_path)) {
    return fail(full_path + ": the map's file name must end in \".png\"");
  }
  // Memory for the plant records is checked before the map is read.
  if (!check_plant_memory(options.counts, memory_within_reach(), &error)) return fail(error);

  // Where the outputs go, and that neither replaces the map nor the other.
  const ExportPaths derived = derive_export_paths(full_path);
  std::string export_path = options.output.empty() ? derived.export_path : options.output;
  // A folder takes the export under its usual name.
  if (!options.output.empty() && options.output != kStandardOutputName &&
      fs::is_directory(path_from_utf8(options.output), ec)) {
    export_path = utf8_from_path(path_from_utf8(options.output) /
                                 path_from_utf8(derived.base_name + "_export.inc"));
  }
  OutputTarget export_target;
  // Both outputs are resolved before decoding, so a bad output fails before the map is read.
  if (!resolve_output(path_from_utf8(export_path), &export_target, &error)) return fail(error);
  OutputTarget marked_target;
  const bool marked = !options.marked_map.empty();
  if (marked && !resolve_output(path_from_utf8(options.marked_map), &marked_target, &error)) {
    return fail(error);
  }
  // Identities are compared only when known. These refusals exit with kExitUsage, as the help text
  // says, not kExitFailed.
  const FileIdentity map_identity = file_identity(map_path);
  if (map_identity.known && export_target.identity == map_identity) {
    return report("refusing to write the export to " + export_path +
                      ": it is the map itself, which would be lost",
                  kExitUsage);
  }
  if (marked && map_identity.known && marked_target.identity == map_identity) {
    return report("refusing to write the marked map to " + options.marked_map +
                      ": it is the map itself, which would be lost",
                  kExitUsage);
  }
  if (marked && export_target.identity.known && marked_target.identity == export_target.identity) {
    return report("refusing to write both the export and the marked map to " + options.marked_map +
                      ": they name the same file",
                  kExitUsage);
  }
  // With an output on standard output, the summary goes to standard error.
  const bool stdout_taken =
      (export_target.kind == OutputKind::kStream && export_target.descriptor == 1) ||
      (marked && marked_target.kind == OutputKind::kStream && marked_target.descriptor == 1);
  std::ostream& summary = stdout_taken ? err : out;

  // An unseeded run draws its seed and says it, so a good scatter can be repeated.
  const uint64_t seed = options.seed ? *options.seed : Random::from_entropy().next();
  Random rng(seed);

  ScatterResult scattered;
  // Without a marked map, one call reads and scatters. With one, the whole image is decoded so it
  // can be painted and encoded again.
  if (!marked) {
    if (!scatter_png_file(map_path, options.counts, rng, options.limits, &scattered, &error,
                          progress.callback("reading map"), options.spacings)) {
      return fail(error);
    }
  } else {
    Image image;
    DecodeOptions decode;
    decode.limits = options.limits;
    if (ProgressFn callback = progress.callback("reading map")) {
      // Adapts the decoder's done and total counts to the fraction the callback takes; 512 of 1024
      // becomes 0.5.
      decode.progress = [callback](uint64_t done, uint64_t total) {
        return callback(static_cast<double>(done) / static_cast<double>(total));
      };
    }
    if (!decode_png_file(map_path, &image, &error, decode)) return fail(error);
    if (!scatter_image(image, options.counts, rng, &scattered.plants, &error,
                       progress.callback("placing plants"), options.spacings, full_path)) {
      return fail(error);
    }
    scattered.width = image.width;
    scattered.height = image.height;
    // Transparency is counted before mark_plants changes the image's pixels.
    scattered.transparent = transparent_plants(image, scattered.plants);
    mark_plants(&image, scattered.plants);
    // The marked map is written before the export, so a failing export can follow a marked map
    // that was already written.
    if (!encode_png_output(image, marked_target, &error)) return fail(error);
  }
  progress.clear();

  ExportInput input;
  input.map_path = full_path;
  input.width = scattered.width;
  input.height = scattered.height;
  input.plants = scattered.plants;
  input.pov_version = options.pov_version;
  input.viewer_scene = options.viewer_scene;
  // The export is given rng after scattering has advanced it, and the order of draws is fixed, so
  // one seed gives one file.
  if (!write_export_output(input, rng, export_target, &error)) return fail(error);
  // The warnings are written after the export and regardless of --quiet.
  warn_unreadable_names(options, full_path, export_path, err);
  warn_transparent_plants(scattered.transparent, options.counts, full_path, err);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!options.quiet) {
    auto where = [](const OutputTarget& target, const std::string& path) {
      return target.descriptor == 1 ? std::string("standard output") : terminal_text(path);
    };
    // Indexed by type id; index 0 stays unused.
    std::array<int64_t, kPlantTypeCount + 1> placed{};
    for (const PlantRecord& plant : scattered.plants) ++placed[static_cast<size_t>(plant.type_id)];
    summary << full_path << ": " << scattered.width << " x " << scattered.height << " pixels\n";
    summary << "placed " << scattered.plants.size() << " plants:\n";
    for (const PlantType& type : kPlantTypes) {
      if (placed[static_cast<size_t>(type.id)] == 0) continue;
      char line[64];
      std::snprintf(line, sizeof line, "  %-9s %12lld\n", std::string(type.label).c_str(),
                    static_cast<long long>(placed[static_cast<size_t>(type.id)]));
      summary << line;
    }
    std::error_code size_error;
    uintmax_t bytes = 0;
    // A size is shown only for a regular file that could be measured; streams and failed size
    // reads print none.
    if (export_target.kind == OutputKind::kFile) {
      bytes = fs::file_size(export_target.file, size_error);
    }
    char timing[64];
    std::snprintf(timing, sizeof timing, "%.2f s", seconds);
    summary << "wrote " << where(export_target, export_path);
    if (export_target.kind == OutputKind::kFile && !size_error)
      summary << " (" << bytes << " bytes)";
    summary << " in " << timing << "\n";
    summary << form_line(options) << "\n";
    // The seed line appears only for runs that drew their own seed.
    if (!options.seed) summary << "seed " << seed << " (repeat with --seed " << seed << ")\n";
    if (marked) summary << "wrote " << where(marked_target, options.marked_map) << "\n";
  }
  // A summary or export that did not reach standard output is a failure, not a silent 0.
  errno = 0;
  out.flush();
  if (!out) {
    const int code = errno;
    return fail(std::string("cannot write to standard output") +
                (code != 0 ? ": " + std::generic_category().message(code) : std::string()));
  }
  return kExitOk;
}

}  // namespace plantscatter
