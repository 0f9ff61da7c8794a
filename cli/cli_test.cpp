/*
 * Tests the command-line front end: which command lines parse_cli_args() accepts and what each
 * sets, which it refuses and with what message, that run_cli() clears its progress line before an
 * error, and that the help states the near-miss distance. Every command line is given as one
 * string and turned into argument views by split(), whose result only lasts until its next call,
 * so each view list is parsed straight away.
 */
#include "cli/cli.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plants/plant_types.h"
#include "png/png_encode.h"
#include "png/png_fixtures.h"

namespace plantscatter {
namespace {

// Splits on single spaces and drops empty words, so "a  b" gives {"a", "b"} and "" gives no
// arguments at all. The appended space ends the last word. The words live in a static vector that
// each call clears, so views from an earlier call must not be used after a later one.
std::vector<std::string_view> split(const std::string& line) {
  static std::vector<std::string> storage;  // keeps the words alive for the views
  storage.clear();
  std::string word;
  for (char c : line + " ") {
    if (c == ' ') {
      if (!word.empty()) storage.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The views are made only after every word is stored, so no push_back can reallocate the vector
  // under them.
  return {storage.begin(), storage.end()};
}

TEST(ParseCliArgs, AcceptsWellFormedCommands) {
  CliOptions options;
  std::string error;
  // Short and long spellings, "--name value" and "--name=value", are mixed to show that all of
  // them reach the same fields.
  ASSERT_TRUE(parse_cli_args(split("map.png --count 1=40 -c 7=25 --seed 18446744073709551615 "
                                   "--output=out.inc --marked-map m.png --max-pixels 100 -q"),
                             &options, &error))
      << error;
  EXPECT_EQ(options.map, "map.png");
  EXPECT_EQ(options.counts[1], 40);
  EXPECT_EQ(options.counts[7], 25);
  // 40 for type 1 plus 25 for type 7 gives 65.
  EXPECT_EQ(options.counts.total(), 65);
  ASSERT_TRUE(options.seed.has_value());
  // 18446744073709551615 is the largest value a uint64_t holds, so this is the highest seed that
  // can be given.
  EXPECT_EQ(*options.seed, UINT64_MAX);
  EXPECT_EQ(options.output, "out.inc");
  EXPECT_EQ(options.marked_map, "m.png");
  EXPECT_EQ(options.limits.max_pixels, 100u);
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.pov_version, PovVersion::k38) << "3.8 unless asked otherwise";

  // The same `options` is reused for each line, so each case has to set the version itself, and
  // the last case shows that a later --pov-version overrides an earlier one.
  const struct {
    const char* line;
    PovVersion version;
  } versions[] = {
      {"m.png --pov-version 3.7", PovVersion::k37},
      {"m.png --pov-version=3.7", PovVersion::k37},
      {"m.png --pov-version 3.8", PovVersion::k38},
      {"--pov-version=3.8 m.png", PovVersion::k38},
      {"m.png --pov-version 3.8 --pov-version 3.7", PovVersion::k37},  // the last one counts
  };
  for (const auto& c : versions) {
    ASSERT_TRUE(parse_cli_args(split(c.line), &options, &error)) << c.line << ": " << error;
    EXPECT_EQ(options.pov_version, c.version) << c.line;
  }

  ASSERT_TRUE(parse_cli_args(split("m.png --spacing 1=8 --spacing=10=2.5 --spacing 3=0.000001 "
                                   "--spacing 4=0"),
                             &options, &error))
      << error;
  // Spacings are kept in millionths: 8 becomes 8'000'000 and 2.5 becomes 2'500'000. 0.000001, the
  // smallest step that six decimals allow, becomes 1.
  EXPECT_EQ(options.spacings[1], 8'000'000);
  EXPECT_EQ(options.spacings[10], 2'500'000);
  EXPECT_EQ(options.spacings[3], 1);
  EXPECT_EQ(options.spacings[4], 0);
  EXPECT_EQ(options.spacings[2], 0) << "no spacing unless asked";

  // "--" ends the options, so "-odd.png" is taken as the map and not as an unknown option.
  // "--count=10=0" shows that a count of zero is accepted.
  ASSERT_TRUE(parse_cli_args(split("--count=10=0 -- -odd.png"), &options, &error)) << error;
  EXPECT_EQ(options.map, "-odd.png");
  EXPECT_FALSE(options.seed.has_value());

  ASSERT_TRUE(
      parse_cli_args(split("m.png --census --max-pixels 9 --no-viewer-scene"), &options, &error))
      << error;
  EXPECT_TRUE(options.census);
  EXPECT_FALSE(options.viewer_scene);
  // The line before set viewer_scene to false with the same `options`. Expecting true after this
  // parse shows that the parser starts again from the defaults on each call.
  ASSERT_TRUE(parse_cli_args(split("m.png -c 1=9223372036854775807 -c 2=007"), &options, &error))
      << error;
  EXPECT_EQ(options.counts[1], INT64_MAX);
  // A leading zero is allowed: "007" reads as 7.
  EXPECT_EQ(options.counts[2], 7);
  EXPECT_TRUE(options.viewer_scene) << "the viewer scene unless asked otherwise";
  ASSERT_TRUE(parse_cli_args(split("--version"), &options, &error)) << error;
  EXPECT_TRUE(options.version);

  ASSERT_TRUE(parse_cli_args(split("--help"), &options, &error)) << error;
  EXPECT_TRUE(options.help);
}

TEST(ParseCliArgs, RefusesMalformedCommands) {
  struct Case {
    std::string line;
    std::string expected_in_error;
  };
  // Each case runs with fresh options. Only part of each message is checked, as a substring, so
  // its wording can grow around the checked part.
  const Case cases[] = {
      {"", "no map given"},
      {"--count 1=5", "no map given"},
      {"a.png b.png", "one too many"},
      {"m.png --count", "--count needs a value"},
      {"m.png --count 11=5", "TYPE from 1 to 10"},
      {"m.png --count 0=5", "TYPE from 1 to 10"},
      {"m.png --count x=5", "TYPE from 1 to 10"},
      {"m.png --count 5", "TYPE from 1 to 10"},
      {"m.png --count 1=", "not a whole number"},
      {"m.png --count 1=$1F", "not a whole number"},
      {"m.png --count 1=12a", "not a whole number"},
      {"m.png --count 1=+5", "not a whole number"},
      {"m.png --count 3=-2", "the count in '3=-2' is negative"},
      {"m.png --count 1=-0", "is negative"},
      {"m.png --count 1=99999999999999999999", "is too large; the most is 9223372036854775807"},
      {"m.png --count 1=9223372036854775808", "is too large"},
      {"m.png --census --count 1=5", "--census only counts"},
      {"m.png --census -o x.inc", "--census only counts"},
      {"m.png --census=yes", "--census takes no value"},
      {"m.png --no-viewer-scene=1", "--no-viewer-scene takes no value"},
      {"m.png --count 1=5 --count 1=6", "given twice"},
      {"m.png --spacing", "--spacing needs a value"},
      {"m.png --spacing 11=5", "--spacing takes TYPE=D with TYPE from 1 to 10"},
      {"m.png --spacing 5", "--spacing takes TYPE=D"},
      {"m.png --spacing 1=", "not a decimal number of at least 0"},
      {"m.png --spacing 1=-3", "not a decimal number of at least 0"},
      {"m.png --spacing 1=+3", "not a decimal number of at least 0"},
      {"m.png --spacing 1=2,5", "not a decimal number of at least 0"},
      {"m.png --spacing 1=.5", "not a decimal number of at least 0"},
      {"m.png --spacing 1=1e3", "not a decimal number of at least 0"},
      {"m.png --spacing 1=0.1234567", "at most 6 decimals"},
      {"m.png --spacing 1=4 --spacing 1=4", "the spacing of type 1 is given twice"},
      {"m.png --seed -1", "--seed takes"},
      {"m.png --seed 18446744073709551616", "--seed takes"},
      {"m.png --seed abc", "--seed takes"},
      {"m.png --max-pixels 0", "--max-pixels takes"},
      {"m.png --output=", "--output needs a file name"},
      {"m.png --quiet=yes", "--quiet takes no value"},
      {"m.png --pov-version", "--pov-version needs a value"},
      {"m.png --pov-version=", "--pov-version takes 3.7 or 3.8, not ''"},
      {"m.png --pov-version 3.6", "--pov-version takes 3.7 or 3.8, not '3.6'"},
      {"m.png --pov-version 3.70", "not '3.70'"},
      {"m.png --pov-version 3", "not '3'"},
      {"m.png --pov-version v3.7", "not 'v3.7'"},
      {"m.png --frobnicate", "unknown option '--frobnicate'"},
      {"m.png -x", "unknown option '-x'"},
  };
  for (const Case& c : cases) {
    CliOptions options;
    std::string error;
    EXPECT_FALSE(parse_cli_args(split(c.line), &options, &error)) << c.line;
    EXPECT_NE(error.find(c.expected_in_error), std::string::npos)
        << "command: " << c.line << "\nerror: " << error;
  }
}

// On a terminal the progress line is cleared before an error is printed, so the message
// starts a line of its own instead of following "reading map: 100%".
TEST(RunCli, ClearsTheProgressLineBeforeAnError) {
  // A 4096 x 4096 map gives reading enough work for the progress line to show. Every pixel carries
  // type 8's colour, so the request for five type-1 plants cannot be met and the run must fail.
  Image image;
  image.width = 4096;
  image.height = 4096;
  image.rgba.assign(size_t{4096} * 4096 * 4, 255);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) image.set_pixel(x, y, plant_type(8).key);
  }
  fixtures::ScratchFolder folder;
  std::vector<uint8_t> png;
  std::string error;
  ASSERT_TRUE(encode_png_memory(image, &png, &error)) << error;
  const std::string map = folder.write("black.png", png).string();
  // Reading takes long enough for the line to show; no pixel is of type 1.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::vector<std::string_view> args = {map, "-c", "1=5", "-c", "8=1"};
    std::ostringstream out, err;
    EXPECT_EQ(run_cli(args, out, err, true), kExitFailed);
    const std::string text = err.str();
    const size_t message = text.find("plantscatter-cli: ");
    ASSERT_NE(message, std::string::npos) << text;
    // Whether the progress line shows depends on timing. A fast run shows none and proves nothing,
    // so it is tried again, up to three times.
    if (text.find("reading map: ") == std::string::npos) continue;  // too fast to show
    // "\r" returns to the start of the line and "\033[K" erases to its end. These four bytes must
    // come right before the message.
    EXPECT_EQ(text.substr(message - 4, 4), "\r\033[K") << text;
    return;
  }
  GTEST_SKIP() << "the map was read too fast for the progress line to show";
}

// The help tells the near-miss distance the census and the shortage message use.
TEST(CliUsage, StatesTheNearMissDistance) {
  // The help's number must come from kNearMissDistance itself, so that the help cannot drift from
  // the distance the census uses.
  EXPECT_NE(cli_usage().find("within " + std::to_string(kNearMissDistance) + " in red"),
            std::string::npos);
}

}  // namespace
}  // namespace plantscatter
