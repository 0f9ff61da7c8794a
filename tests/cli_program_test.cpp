// Runs plantscatter-cli as a separate process and checks what a user sees: exit codes,
// messages, and the files it writes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plants/utf8_path.h"
#include "png/png_decode.h"
#include "png/png_encode.h"
#include "png/png_fixtures.h"
#include "scatter/scatter.h"
#include "tests/program_test_util.h"

namespace plantscatter {
namespace {

namespace fs = std::filesystem;
using fixtures::ScratchFolder;
using testing::ProgramRun;
using testing::read_file;

// Runs the program with `scratch` as its working folder; its output is caught there.
ProgramRun run_cli(const std::vector<std::string>& args, const fs::path& scratch) {
  // The executable comes from the build folder, and the program runs in `scratch`, so relative
  // arguments below such as "rel.inc", "a.inc" or "marked.png", and a default export, land in that
  // folder.
  return testing::run_program(testing::build_path(PLANTSCATTER_CLI_PATH), args, scratch);
}

// Paths go to the program and come back in its messages as UTF-8.
std::string utf8(const fs::path& path) {
  // Converting through UTF-8 lets non-ASCII names be compared byte for byte with the text the
  // program prints and writes.
  return utf8_from_path(path);
}

// The map's path as the export names it for POV-Ray: '/' for every separator.
std::string scene_path(const fs::path& path) {
  std::string text = utf8(path);
  // On Windows "C:\tmp\m.png" becomes "C:/tmp/m.png"; elsewhere the text is unchanged unless a
  // name itself holds a backslash.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A 40 x 30 map: a band of type 2 at the top, type 7 below, a strip of the legend's orange.
Image make_map() {
  Image image;
  image.width = 40;
  image.height = 30;
  // Four bytes per pixel, 40 * 30 * 4 = 4800, all 255, so every pixel starts opaque; the census
  // test later clears single alpha bytes at offset x * 4 + 3.
  image.rgba.assign(40 * 30 * 4, 255);
  for (uint32_t y = 0; y < 30; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      // Rows 0 to 9 take type 2's key and rows 10 to 29 take type 7's, so type 2 covers 10 * 35 =
      // 350 pixels and type 7 covers 20 * 35 = 700 once the strip is cut out.
      Rgb c = y < 10 ? plant_type(2).key : plant_type(7).key;
      // Columns 35 to 39, 30 * 5 = 150 pixels, get {255, 132, 0}, which is near plant 5's key
      // 255,128,0 but not equal to it, so plant 5 has 0 exact pixels.
      if (x >= 35) c = {255, 132, 0};
      image.set_pixel(x, y, c);
    }
  }
  return image;
}

fs::path write_map(const ScratchFolder& folder, const std::string& name) {
  std::vector<uint8_t> png;
  std::string error;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void; if
  // encoding fails, `png` is written as it stands and the caller's test goes on.
  EXPECT_TRUE(encode_png_memory(make_map(), &png, &error)) << error;
  // `write` changes the folder, so the const reference is cast away; the returned path of the new
  // file serves as the map.
  return const_cast<ScratchFolder&>(folder).write(name, png);
}

TEST(CliProgram, WritesTheExportBesideTheMapAndSummarises) {
  ScratchFolder folder;
  const fs::path map = write_map(folder, "valley.png");
  const ProgramRun run =
      run_cli({utf8(map), "--count", "2=12", "-c", "7=30", "--seed", "5"}, folder.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // With no --output, the export is named from the map's stem plus "_export.inc" and sits beside
  // the map.
  const fs::path export_path = folder.path() / "valley_export.inc";
  ASSERT_TRUE(fs::exists(export_path));
  EXPECT_NE(run.out.find("40 x 30 pixels"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("placed 42 plants"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("plant 2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("wrote " + utf8(export_path)), std::string::npos) << run.out;

  const std::string text = read_file(export_path);
  // Lines in the export end in "\r\n", unlike the program's own messages, which end in "\n"
  // (checked in the failures test).
  EXPECT_NE(text.find("#declare plant_map = \"" + scene_path(map) + "\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("#declare plant_count = 42 ;\r\n"), std::string::npos);
  // The array has one more row than plant_count: 42 plants give [43].
  EXPECT_NE(text.find("#declare array_plants = array mixed [43][5]  ;\r\n"), std::string::npos);

  // A relative map path is made absolute, as the file list would give it.
  fs::create_directory(folder.path() / "sub");
  const ProgramRun relative =
      run_cli({"./sub/../valley.png", "-c", "2=1", "-q", "-o", "rel.inc"}, folder.path());
  ASSERT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_NE(read_file(folder.path() / "rel.inc").find("#declare plant_map = \"" + scene_path(map)),
            std::string::npos);
}

TEST(CliProgram, SeedFixesTheFileAndBothDecodePathsAgree) {
  ScratchFolder folder;
  const fs::path map = write_map(folder, "m.png");
  // The seed "77" is the last element, which the other-seed run below replaces; the counts give
  // 100 + 250 = 350 plants.
  const std::vector<std::string> job = {utf8(map), "-c", "2=100",  "-c",
                                        "7=250",   "-q", "--seed", "77"};
  // Each call adds its own options, then its own --output file, so the exports of separate runs
  // can be compared as strings.
  auto export_of = [&](std::vector<std::string> extra, const std::string& output) {
    std::vector<std::string> args = job;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--output");
    args.push_back(utf8(folder.path() / output));
    const ProgramRun run = run_cli(args, folder.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "") << "--quiet prints nothing";
    return read_file(folder.path() / output);
  };
  const std::string first = export_of({}, "a.inc");
  const std::string again = export_of({}, "b.inc");
  // Asking for a marked map makes the program hold the map whole instead of streaming it, yet the
  // export must not change.
  const std::string with_marked_map =
      export_of({"--marked-map", utf8(folder.path() / "marked.png")}, "c.inc");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, again);
  // The streamed map and the whole decoded map must give the same plants.
  EXPECT_EQ(first, with_marked_map);

  // The marked map carries the marker colour exactly where the plants are.
  Image marked;
  std::string error;
  ASSERT_TRUE(decode_png_file(folder.path() / "marked.png", &marked, &error)) << error;
  const Image original = make_map();
  int markers = 0;
  for (uint32_t y = 0; y < marked.height; ++y) {
    for (uint32_t x = 0; x < marked.width; ++x) {
      // Each plant colours its pixel with kMarkerColour; every other pixel must keep the colour it
      // had in make_map.
      if (marked.pixel(x, y) == kMarkerColour) {
        ++markers;
      } else {
        EXPECT_EQ(marked.pixel(x, y), original.pixel(x, y)) << x << "," << y;
      }
    }
  }
  // 350 = 100 + 250: exactly one marker per plant, so no two plants share a pixel and the map
  // itself holds no marker colour.
  EXPECT_EQ(markers, 350);

  std::vector<std::string> other_seed = job;
  // Only the seed changes, from 77 to 78, and the export must then differ.
  other_seed.back() = "78";
  other_seed.push_back("--output");
  other_seed.push_back(utf8(folder.path() / "d.inc"));
  ASSERT_EQ(run_cli(other_seed, folder.path()).exit_code, 0);
  EXPECT_NE(read_file(folder.path() / "d.inc"), first);
}

TEST(CliProgram, SpacingKeepsPlantsApartOnBothPathsAndZeroChangesNothing) {
  ScratchFolder folder;
  const fs::path map = write_map(folder, "m.png");
  auto run_job = [&](std::vector<std::string> extra, const std::string& output) {
    std::vector<std::string> args = {map.string(), "-c", "2=20", "-c", "7=40", "-q", "--seed",
                                     "9", "--output", (folder.path() / output).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_cli(args, folder.path());
  };
  ASSERT_EQ(run_job({}, "plain.inc").exit_code, 0);
  // Both the separate and the "--spacing=" forms are accepted, and a spacing of 0 must give the
  // same bytes as no spacing under the same seed.
  ASSERT_EQ(run_job({"--spacing", "2=0", "--spacing=7=0"}, "zero.inc").exit_code, 0);
  EXPECT_EQ(read_file(folder.path() / "zero.inc"), read_file(folder.path() / "plain.inc"));

  // Type 2 plants need 4 px and type 7 plants 2.5 px; the same spacing must also hold on the
  // marked, whole-map path.
  const std::vector<std::string> spaced = {"--spacing", "2=4", "--spacing", "7=2.5"};
  ASSERT_EQ(run_job(spaced, "spaced.inc").exit_code, 0);
  std::vector<std::string> marked_args = spaced;
  marked_args.push_back("--marked-map");
  marked_args.push_back((folder.path() / "marked.png").string());
  const ProgramRun marked_run = run_job(marked_args, "spaced_marked.inc");
  ASSERT_EQ(marked_run.exit_code, 0) << marked_run.err;
  const std::string spaced_export = read_file(folder.path() / "spaced.inc");
  EXPECT_EQ(spaced_export, read_file(folder.path() / "spaced_marked.inc"));
  EXPECT_NE(spaced_export, read_file(folder.path() / "plain.inc"));

  // Every pair of marked pixels keeps the distance of its two types.
  Image marked;
  std::string error;
  ASSERT_TRUE(decode_png_file(folder.path() / "marked.png", &marked, &error)) << error;
  const Image original = make_map();
  struct Spot {
    int x, y;
    double spacing;
  };
  std::vector<Spot> spots;
  for (uint32_t y = 0; y < marked.height; ++y) {
    for (uint32_t x = 0; x < marked.width; ++x) {
      if (marked.pixel(x, y) != kMarkerColour) continue;
      const int type = match_plant_type(original.pixel(x, y));
      // A spot's type comes from the unmarked map's colour under it; anything other than type 2 is
      // given 2.5.
      spots.push_back({int(x), int(y), type == 2 ? 4.0 : 2.5});
    }
  }
  // 60 = 20 + 40 plants, one marker each.
  ASSERT_EQ(spots.size(), 60u);
  for (size_t i = 0; i < spots.size(); ++i) {
    for (size_t j = i + 1; j < spots.size(); ++j) {
      // Two types need the mean of their spacings: 4 and 2.5 need 3.25 px. Squares avoid a root:
      // 3.25² = 10.5625, so dx 3, dy 1 (10) fails, while dx 3, dy 2 (13) passes.
      const double need = (spots[i].spacing + spots[j].spacing) / 2;
      const int dx = spots[i].x - spots[j].x, dy = spots[i].y - spots[j].y;
      EXPECT_GE(dx * dx + dy * dy, need * need)
          << spots[i].x << "," << spots[i].y << " and " << spots[j].x << "," << spots[j].y;
    }
  }

  // Too many for the room: refused with how many fit, and nothing written.
  const ProgramRun refused = run_cli(
      {map.string(), "-c", "2=300", "--spacing", "2=3", "-o", (folder.path() / "x.inc").string()},
      folder.path());
  // Exit code 1 is a job that cannot be done; a malformed option gets 2, as the negative-spacing
  // run below shows.
  EXPECT_EQ(refused.exit_code, 1);
  // The count that fits is printed but not checked here, since it depends on how the program packs
  // the plants.
  EXPECT_NE(refused.err.find("plant 2: 300 requested, only "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(" could be placed 3 px apart on the 350 pixels of its colour"),
            std::string::npos)
      << refused.err;
  // A refused job writes no export, even with -o given.
  EXPECT_FALSE(fs::exists(folder.path() / "x.inc"));

  const ProgramRun usage = run_cli({map.string(), "-c", "2=3", "--spacing", "2=-1"}, folder.path());
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("not a decimal number of at least 0"), std::string::npos) << usage.err;
}

TEST(CliProgram, ReportsFailuresWithExitCodes) {
  ScratchFolder folder;
  const fs::path map = write_map(folder, "m.png");
  // Three bytes with a ".png" name: it passes the name check but cannot decode.
  const fs::path not_png = folder.write("fake.png", std::vector<uint8_t>{'h', 'i', '\n'});
  // A folder with a PNG name, to be refused as a map.
  fs::create_directory(folder.path() / "dir.png");
  const std::string png_bytes = read_file(map);
  // The same valid PNG bytes under an upper-case extension, so only the name can make it fail.
  folder.write("upper.PNG", std::vector<uint8_t>(png_bytes.begin(), png_bytes.end()));

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string expected_in_err;
  };
  const std::string m = utf8(map);
  const std::string missing = utf8(folder.path() / "missing.png");
  // 350 is type 2's pixel count, so 351 and 401 fail by shortage. 9223372036854775808 is one past
  // the largest int64. A count of 0 leaves no plants at all. The 1000-pixel limit is below the
  // map's 40 * 30 = 1200 pixels.
  const Case cases[] = {
      {{m, "-c", "2=401"}, 1, "plant 2: 401 requested, 350 pixels"},
      {{m, "-c", "2=1", "-c", "5=1"}, 1, "plant 5: 1 requested, 0 pixels"},
      {{m, "-c", "2=-1"}, 2, "the count in '2=-1' is negative"},
      {{m, "-c", "2=+1"}, 2, "the count in '2=+1' is not a whole number"},
      {{m, "-c", "2=9223372036854775808"}, 2, "is too large; the most is 9223372036854775807"},
      {{m, "-c", "2=351"}, 1, m + ": not enough pixels"},
      {{m, "--census", "-c", "2=1"}, 2, "--census only counts"},
      {{m}, 1, "no plants to process"},
      {{m, "-c", "2=0"}, 1, "no plants to process"},
      {{missing, "-c", "2=1"}, 1, "missing.png"},
      {{utf8(not_png), "-c", "2=1"}, 1, "fake.png"},
      {{utf8(folder.path() / "dir.png"), "-c", "2=1"}, 1, "dir.png"},
#ifndef _WIN32
      {{utf8(folder.path() / "upper.PNG"), "-c", "2=1"}, 1, "must end in \".png\""},
#endif
      {{utf8(folder.path() / "upper.PN"), "-c", "2=1"}, 1, "must end in \".png\""},
      {{m, "-c", "2=1", "--max-pixels", "1000"}, 1, "1000"},
      {{m, "-c", "2=1", "--output", utf8(folder.path() / "no/such/dir/x.inc")},
       1,
       "no/such/dir/x.inc: No such file or directory"},
      {{m, "-c", "2=x"}, 2, "not a whole number"},
      {{m, "--bogus"}, 2, "unknown option"},
      {{}, 2, "no map given"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined arguments only label a failing case in gtest's output.
    for (const std::string& a : c.args) line += a + " ";
    const ProgramRun run = run_cli(c.args, folder.path());
    EXPECT_EQ(run.exit_code, c.exit_code) << line << "\n" << run.err;
    EXPECT_NE(run.err.find(c.expected_in_err), std::string::npos)
        << "command: " << line << "\nstderr: " << run.err;
    // Every failure keeps stdout empty; its message goes to stderr alone.
    EXPECT_EQ(run.out, "") << line;
  }
  // None of the failures left an export behind.
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    // The default export of m.png would be m_export.inc, so any run that wrote before failing
    // would show here.
    EXPECT_EQ(entry.path().string().find("_export.inc"), std::string::npos) << entry.path();
  }

  const ProgramRun help = run_cli({"--help"}, folder.path());
  EXPECT_EQ(help.exit_code, 0);
  // Help goes to stdout with exit code 0, unlike a usage error.
  EXPECT_NE(help.out.find("Usage: plantscatter-cli MAP.png --count TYPE=N"), std::string::npos);
  // Lines end in "\n" on every system: no C runtime turns them into "\r\n".
  EXPECT_EQ(help.out.find('\r'), std::string::npos);
  // A map with no counts fails with "no plants to process", giving a one-line stderr message to
  // check.
  const ProgramRun refused = run_cli({m}, folder.path());
  EXPECT_NE(refused.err.find('\n'), std::string::npos);
  EXPECT_EQ(refused.err.find('\r'), std::string::npos) << refused.err;

#ifdef _WIN32
  // Windows' file names ignore case: "upper.PNG" is a PNG map like any other.
  const ProgramRun upper = run_cli(
      {utf8(folder.path() / "upper.PNG"), "-c", "2=1", "-q", "-o", utf8(folder.path() / "u.inc")},
      folder.path());
  EXPECT_EQ(upper.exit_code, 0) << upper.err;
  // The export names the map with its upper-case extension kept.
  EXPECT_NE(read_file(folder.path() / "u.inc").find("upper.PNG\""), std::string::npos);
#endif
}

TEST(CliProgram, RunsOnTheBundledExample) {
  ScratchFolder folder;
  const ProgramRun run =
      run_cli({utf8(testing::build_path(PLANTSCATTER_EXAMPLE_MAP)), "-c", "1=120", "-c", "7=300",
               "--seed", "1", "--output", utf8(folder.path() / "example.inc")},
              folder.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("placed 420 plants"), std::string::npos) << run.out;
}

TEST(CliProgram, WritesThe37FormOnRequest) {
  ScratchFolder folder;
  const fs::path map = write_map(folder, "m.png");
  const ProgramRun run =
      run_cli({utf8(map), "-c", "2=3", "--pov-version", "3.7", "-q"}, folder.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string text = read_file(folder.path() / "m_export.inc");
  // Three plants give array [4] in the 3.7 form, and that form has no "mixed" arrays, which the
  // 3.8 form uses.
  EXPECT_NE(text.find("\r\n#declare array_plants_id = array [4] ;"), std::string::npos);
  EXPECT_NE(text.find("\r\n#declare array_plants_normalized [3] = <"), std::string::npos);
  EXPECT_EQ(text.find("mixed"), std::string::npos);

  // An unknown version is a usage error with exit code 2.
  const ProgramRun wrong = run_cli({utf8(map), "-c", "2=3", "--pov-version", "4"}, folder.path());
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.err.find("--pov-version takes 3.7 or 3.8, not '4'"), std::string::npos)
      << wrong.err;

  // POV-Ray 3.7 reads the map's path as ASCII and cannot find a map whose path is not: the
  // file is written, with a warning, even under --quiet.
  const fs::path accented = write_map(folder, "for\xc3\xaat.png");
  // The same non-ASCII map runs under both versions; only 3.7 warns, and both write the export.
  for (const char* version : {"3.7", "3.8"}) {
    const ProgramRun run_accented =
        run_cli({utf8(accented), "-c", "2=3", "--pov-version", version, "-q"}, folder.path());
    EXPECT_EQ(run_accented.exit_code, 0) << run_accented.err;
    const bool warned =
        run_accented.err.find("warning: POV-Ray 3.7 cannot open") != std::string::npos;
    EXPECT_EQ(warned, std::string(version) == "3.7") << version << ": " << run_accented.err;
    // The export's name keeps the map's non-ASCII stem, built as a native path from its UTF-8
    // bytes.
    EXPECT_TRUE(fs::exists(folder.path() / path_from_utf8("for\xc3\xaat_export.inc")));
  }
}

// What the summary tells beyond the plants: which form was written, and the seed of an
// unseeded run, which repeats the run byte for byte.
TEST(CliProgram, SummaryNamesTheFormAndTheSeedThatRepeatsTheRun) {
  ScratchFolder folder;
  const fs::path map = write_map(folder, "m.png");
  const struct {
    std::vector<std::string> options;
    std::string form;
  } cases[] = {
      {{}, "POV-Ray 3.8 form; use --pov-version 3.7 for POV-Ray 3.7\n"},
      {{"--no-viewer-scene"},
       "POV-Ray 3.8 form to include in a scene; use --pov-version 3.7 for POV-Ray 3.7\n"},
      {{"--pov-version", "3.7"}, "POV-Ray 3.7 form\n"},
      {{"--pov-version=3.7", "--no-viewer-scene"}, "POV-Ray 3.7 form to include in a scene\n"},
  };
  for (const auto& c : cases) {
    // Index 6 holds "a.inc"; the repeat run below swaps that slot for "b.inc", so the order here
    // matters.
    std::vector<std::string> args = {map.string(), "-c", "2=20", "-c", "7=5", "-o", "a.inc"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun run = run_cli(args, folder.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\n" + c.form), std::string::npos) << run.out;

    const size_t at = run.out.find("seed ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Skips the five characters of "seed " to reach the number, then the rest of the line must be
    // the repeat hint with its leading space.
    std::istringstream line(run.out.substr(at + 5));
    std::string seed, repeat;
    line >> seed;
    std::getline(line, repeat);
    EXPECT_EQ(repeat, " (repeat with --seed " + seed + ")") << run.out;

    std::vector<std::string> again = args;
    again[6] = "b.inc";
    again.push_back("--seed");
    again.push_back(seed);
    const ProgramRun repeated = run_cli(again, folder.path());
    ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
    // A run given --seed prints no seed line.
    EXPECT_EQ(repeated.out.find("seed "), std::string::npos) << "a seeded run says no seed";
    // On failure this prints just the seed rather than both exports.
    EXPECT_TRUE(read_file(folder.path() / "a.inc") == read_file(folder.path() / "b.inc"))
        << "seed " << seed;
  }

  const ProgramRun version = run_cli({"--version"}, folder.path());
  EXPECT_EQ(version.exit_code, 0);
  // The expected text is built from the same version macro the program is built with.
  EXPECT_EQ(version.out, std::string("plantscatter-cli ") + PLANTSCATTER_VERSION + "\n");
}

// The census counts each type's exact pixels and near misses, transparent or not; a
// shortage is explained by the near misses; plants on transparent pixels are warned of.
TEST(CliProgram, CensusNearMissesAndTransparentPlants) {
  ScratchFolder folder;
  Image image = make_map();
  for (uint32_t x = 0; x < 8; ++x) image.row(0)[x * 4 + 3] = 0;  // 8 transparent blue pixels
  // Row 29 becomes {10, 250, 6}, near type 7's key 0,255,0 but not equal to it: 40 near misses,
  // and 19 * 35 = 665 exact type 7 pixels remain.
  for (uint32_t x = 0; x < 40; ++x) image.set_pixel(x, 29, {10, 250, 6});  // a soft green edge
  // Pixel (0, 29) makes one of those near misses transparent.
  image.row(29)[0 * 4 + 3] = 0;
  std::vector<uint8_t> png;
  std::string error;
  ASSERT_TRUE(encode_png_memory(image, &png, &error)) << error;
  const fs::path map = folder.write("soft.png", png);

  const ProgramRun census = run_cli({map.string(), "--census"}, folder.path());
  ASSERT_EQ(census.exit_code, 0) << census.err;
  EXPECT_TRUE(census.out.starts_with(map.string() + ": 40 x 30 pixels\n")) << census.out;
  // The columns read as exact, transparent exact, near and transparent near: type 2 has 350 and 8;
  // type 5's 145 near misses are the 150 orange pixels less the 5 that row 29 overwrote.
  for (const char* row :
       {"\nplant 2   0,0,255           350            8       0            0\n",
        "\nplant 5   255,128,0           0            0     145            0\n",
        "\nplant 7   0,255,0           665            0      40            1\n",
        "\nplant 8   0,0,0               0            0       0            0\n"}) {
    EXPECT_NE(census.out.find(row), std::string::npos) << row << census.out;
  }
  EXPECT_EQ(census.err, "");

  // 700 is more than the 665 exact pixels, so the message names the 40 near misses as the cause.
  const ProgramRun short_run = run_cli({map.string(), "-c", "7=700"}, folder.path());
  EXPECT_EQ(short_run.exit_code, 1);
  EXPECT_EQ(short_run.err,
            "plantscatter-cli: " + map.string() +
                ": not enough pixels of a plant's key colour; nothing was placed.\n"
                "plant 7: 700 requested, 665 pixels of its colour 0,255,0 in the map; 40 pixels "
                "are close to that colour but not exact (anti-aliased edges, soft brushes or "
                "colour-managed saves): plants grow only on the exact colour, painted with a "
                "hard-edged brush\n");

  // Every blue pixel is taken, so all 8 transparent ones are; the warning comes with
  // --quiet too, streamed or with the map held whole for --marked-map.
  for (const bool marked : {false, true}) {
    // 350 takes every blue pixel, so all 8 transparent ones must carry plants, in both the
    // streamed and the whole-map run.
    std::vector<std::string> args = {map.string(), "-c", "2=350", "-c", "7=3", "-q"};
    if (marked) args.insert(args.end(), {"--marked-map", "marked.png"});
    const ProgramRun run = run_cli(args, folder.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err,
              "plantscatter-cli: warning: 8 of the 350 plants of plant 2 stand on fully "
              "transparent pixels of " +
                  map.string() + "; their colour counts, whatever their alpha\n")
        << marked;
  }
}

// POV-Ray 3.7 cannot open a file whose name is not ASCII: the map's or the export's own.
TEST(CliProgram, WarnsOfAnExportNamePovRay37CannotOpen) {
  ScratchFolder folder;
  const fs::path map = write_map(folder, "m.png");
  // Only the export's name is non-ASCII here; m.png is plain, so the warning must name the export
  // alone.
  const ProgramRun run =
      run_cli({map.string(), "-c", "2=3", "--pov-version", "3.7", "-q", "-o", "w\xc3\xa4ld.inc"},
              folder.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("warning: POV-Ray 3.7 cannot open w\xc3\xa4ld.inc"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(map.string()), std::string::npos) << "the map's name is ASCII";
}

}  // namespace
}  // namespace plantscatter
