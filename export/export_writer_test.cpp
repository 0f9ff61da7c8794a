/*
 * Tests the plant export end to end. It compares small files byte for byte with golden files and
 * checks the scene form against the viewer form. It checks every header and row line, replaying
 * the random rotation and scale from the same seed, and how positions and map paths are written.
 * It checks which paths and plants are refused before anything is written or drawn, and that
 * neither bytes nor draws depend on the number of format threads. StringSink gathers the pieces,
 * FailingSink refuses from a chosen call on, crlf_lines splits the result into lines, and the
 * fixture tests cover replacing, refusing and error texts on disk.
 */
#include "export/export_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/viewer_scene.h"
#include "plants/utf8_path.h"
#include "png/png_fixtures.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plantscatter {
namespace {

namespace fs = std::filesystem;

// Gathers every piece the writer sends, in order, and never fails, so its text is the whole export
// exactly as write_export produced it.
class StringSink : public ExportSink {
 public:
  // Leaves the error untouched, so any error text a test sees comes from the writer itself.
  bool write(std::string_view bytes, std::string*) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

// Fails its `fail_at`-th call (counted from 0) and every one after.
class FailingSink : public ExportSink {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  // With fail_at 2, calls 0 and 1 succeed while call 2 and every later one fail; with fail_at 0
  // the very first piece is refused.
  bool write(std::string_view, std::string* error) override {
    // The post-increment counts failed calls too, so once the count reaches fail_at_ it never
    // drops below it again.
    if (calls_++ < fail_at_) return true;
    *error = "sink failed at write " + std::to_string(fail_at_);
    return false;
  }

 private:
  int fail_at_;
  int calls_ = 0;
};

// Splits on CRLF only, so a bare LF or CR stays inside a line and shows up as a mismatch. For
// "a\r\nb\r\n" it gives {"a", "b", ""}; an empty text gives one empty line.
std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // start skips both bytes of the line end, so the next search begins at the next line.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));  // after the last line end: empty for a whole file
  return lines;
}

// Binary mode keeps each CRLF as two bytes. A file that cannot be opened reads as an empty string,
// which the golden test checks for.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode, so the text lands byte for byte with no line-end translation.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh Random per call, so two calls with one seed draw the same values. A refused input counts
// as a test failure but still returns whatever reached the sink.
std::string export_text(const ExportInput& input, uint64_t seed) {
  Random rng(seed);
  StringSink sink;
  std::string error;
  EXPECT_TRUE(write_export(input, rng, sink, &error)) << error;
  return sink.text;
}

// Plants spread over a map, every type in turn.
std::vector<PlantRecord> spread_plants(size_t count, uint32_t width, uint32_t height,
                                       uint64_t seed) {
  // A generator of its own, apart from the one the writer draws from, so the plant layout never
  // shifts the writer's draws.
  Random rng(seed);
  std::vector<PlantRecord> plants(count);
  for (size_t i = 0; i < count; ++i) {
    // Upper bounds of width - 1 and height - 1 keep every pixel on the map, which the writer
    // requires.
    plants[i].x = static_cast<uint32_t>(rng.in_range(0, width - 1));
    plants[i].y = static_cast<uint32_t>(rng.in_range(0, height - 1));
    // Types cycle 1 to 10: plant 0 has type 1, plant 9 type 10, plant 10 type 1 again.
    plants[i].type_id = static_cast<int>(i % 10) + 1;
  }
  return plants;
}

// Formats one double as C's printf would, to compare against the writer's numbers; 64 bytes hold
// every value these tests pass.
std::string printed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Three plants on a 5 x 4 map three folders deep, in both forms; the golden files were
// checked line by line against the formats by hand.
TEST(WriteExport, MatchesTheGoldenFilesOfATinyMap) {
  const struct {
    PovVersion version;
    const char* golden;
  } cases[] = {
      {PovVersion::k38, "meadow_export.inc"},
      {PovVersion::k37, "meadow_export_37.inc"},
  };
  // Fields are x, y and type id. The second plant sits on the last pixel of the 5 x 4 map and the
  // third has the highest type, so both edges are in the golden files.
  const PlantRecord plants[] = {{0, 0, 1}, {4, 3, 7}, {2, 1, 10}};
  for (const auto& c : cases) {
    ExportInput input;
    // Backslashes, so the golden files also fix how a Windows path is turned into the file's slash
    // form.
    input.map_path = "D:\\maps\\hills\\north\\meadow.png";
    input.width = 5;
    input.height = 4;
    input.plants = plants;
    input.pov_version = c.version;
    // Seed 7 for both forms; the header promises equal draws in each, so both golden files carry
    // the same values.
    const std::string text = export_text(input, 7);
    const std::string golden = read_file(std::string(PLANTSCATTER_EXPORT_TESTDATA "/") + c.golden);
    // An empty read means the golden file is missing or unreadable; stop here rather than report
    // it as a size mismatch.
    ASSERT_FALSE(golden.empty()) << c.golden;
    const std::vector<std::string> lines = crlf_lines(text);
    const std::vector<std::string> golden_lines = crlf_lines(golden);
    // Line by line first, so a failure names the first differing line; the size and whole-text
    // checks then catch extra or missing lines and bytes after the last line end.
    for (size_t i = 0; i < std::min(lines.size(), golden_lines.size()); ++i) {
      ASSERT_EQ(lines[i], golden_lines[i]) << c.golden << " line " << i + 1;
    }
    EXPECT_EQ(text.size(), golden.size()) << c.golden;
    // EXPECT_TRUE prints no texts on failure, unlike EXPECT_EQ; the line checks above already show
    // where the texts differ.
    EXPECT_TRUE(text == golden) << c.golden;
  }
}

// The form for one's own scenes: the default form's lines with the viewer scene left out
// and topo_scale declared only as a fallback, in both array forms and with the same values.
TEST(WriteExport, SceneFormLeavesOutTheViewerAndKeepsTheScenesTerrainSize) {
  const PlantRecord plants[] = {{0, 0, 1}, {4, 3, 7}, {2, 1, 10}};
  // The viewer form's fixed declaration, which the scene form must carry as the guarded fallback
  // below.
  const std::string fixed_size =
      "#declare topo_scale = <10,1,10> ; //  change to fit project topo size \r\n";
  const std::string fallback =
      "#ifndef (topo_scale)  // declare topo_scale before including this file\r\n"
      "  #declare topo_scale = <10,1,10> ;\r\n"
      "#end\r\n";
  for (PovVersion version : {PovVersion::k38, PovVersion::k37}) {
    const bool form37 = version == PovVersion::k37;
    ExportInput input;
    input.map_path = "/maps/meadow.png";
    input.width = 5;
    input.height = 4;
    input.plants = plants;
    input.pov_version = version;
    const std::string viewer = export_text(input, 7);
    input.viewer_scene = false;
    // Same seed again, so any difference between the two texts comes from the form, not from the
    // draws.
    const std::string scene = export_text(input, 7);

    // Drops the viewer scene and the 2-byte CRLF after it (the same ending checked as scene_end in
    // the next test). What is left is the header and rows, which the scene form must match once
    // the declaration is swapped.
    std::string expected = viewer.substr(0, viewer.size() - viewer_scene(version).size() - 2);
    const size_t at = expected.find(fixed_size);
    ASSERT_NE(at, std::string::npos) << form37;
    // Only the first occurrence is swapped; a second one would remain and make the equality fail.
    expected.replace(at, fixed_size.size(), fallback);
    EXPECT_EQ(scene, expected) << form37;
    // The last row's normalized line, then the blank line that closes every row, so the scene form
    // ends right after the plants.
    EXPECT_TRUE(scene.ends_with("> ;\r\n\r\n")) << form37;
    // Searches the whole text, comments included, so none of these words may appear anywhere in
    // the scene form.
    for (const char* viewer_only : {"camera", "light_source", "background", "view_plant"}) {
      EXPECT_EQ(scene.find(viewer_only), std::string::npos) << viewer_only;
    }
  }
}

// Every line of exports of several sizes in both forms, the random values replayed from the
// same seed: a seeded 3.7 file carries the values of the 3.8 file.
// Many plants on a small map take their coordinates' texts from tables made once; on a
// large map each is formatted where it stands. Both must give the same rows.
TEST(WriteExport, WritesHeaderRowsAndSceneInOrder) {
  // The small and the large map take the two ways of formatting coordinates that the comment above
  // names.
  const struct { uint32_t width, height; } maps[] = {{300, 200}, {30000, 20000}};
  for (const auto [width, height] : maps) {
    for (const PovVersion version : {PovVersion::k38, PovVersion::k37}) {
      // Zero plants give no rows, one gives a single row, 9001 many; the count doubles as the
      // layout seed.
      for (size_t count : {size_t{0}, size_t{1}, size_t{9001}}) {
        const bool form37 = version == PovVersion::k37;
        const std::vector<PlantRecord> plants = spread_plants(count, width, height, count);
        ExportInput input;
        input.map_path = "/maps/field.png";
        input.width = width;
        input.height = height;
        input.plants = plants;
        input.pov_version = version;
        // Seed 99 is replayed below as replay, so every rotation and scale can be checked.
        Random rng(99);
        StringSink sink;
        std::string error;
        ASSERT_TRUE(write_export(input, rng, sink, &error)) << error;
        const std::string& text = sink.text;

        // The file must begin with its first line, not with a UTF-8 byte-order mark.
        ASSERT_NE(text.substr(0, 3), "\xef\xbb\xbf") << "no byte-order mark";
        size_t bare = 0;
        // Counts an LF without a CR before it and a CR without an LF after it. A lone CR is
        // counted twice, so only zero matters: every line end is CRLF.
        for (size_t i = 0; i < text.size(); ++i) {
          if ((text[i] == '\n') != (i > 0 && text[i - 1] == '\r')) ++bare;
          if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ++bare;
        }
        EXPECT_EQ(bare, 0u) << "bare CR or LF with " << count << " plants";

        // The viewer form ends with the viewer scene text followed by one CRLF.
        const std::string scene_end = std::string(viewer_scene(version)) + "\r\n";
        ASSERT_GE(text.size(), scene_end.size());
        const std::string generated = text.substr(0, text.size() - scene_end.size());
        EXPECT_EQ(text.substr(generated.size()), scene_end) << count;

        const std::vector<std::string> lines = crlf_lines(generated);
        // Lines before the first row, the last of them blank. There are 21 in the 3.8 form with
        // its one mixed array, and 25 in the 3.7 form, whose five arrays each take a declaration
        // line.
        const size_t header = form37 ? 25 : 21;
        // Six lines per plant (five values and a blank), plus the empty piece after the final
        // CRLF; one plant in the 3.8 form gives 21 + 6 + 1 = 28.
        ASSERT_EQ(lines.size(), header + 6 * count + 1) << count;
        EXPECT_EQ(lines[11], "#declare plant_count = " + std::to_string(count) + " ;");
        EXPECT_EQ(lines[12], "#declare plant_map_scale = <" + std::to_string(width) + ", 1, " +
                                 std::to_string(height) + "> ; ");
        // Arrays hold count + 1 entries because rows are numbered from 1 (see row_starts(i + 1)
        // below); 9001 plants are declared with 9002.
        const std::string rows = std::to_string(count + 1);
        if (form37) {
          EXPECT_EQ(lines[4], "//    array_plants_id[#n] = plant ID");
          EXPECT_EQ(lines[19], "#declare array_plants_id = array [" + rows + "] ;");
          EXPECT_EQ(lines[20], "#declare array_plants_position = array [" + rows + "] ;");
          EXPECT_EQ(lines[21], "#declare array_plants_rotation = array [" + rows + "] ;");
          EXPECT_EQ(lines[22], "#declare array_plants_scale = array [" + rows + "] ;");
          EXPECT_EQ(lines[23], "#declare array_plants_normalized = array [" + rows + "] ;");
        } else {
          EXPECT_EQ(lines[19], "#declare array_plants = array mixed [" + rows + "][5]  ;");
        }
        EXPECT_EQ(lines[header - 1], "");

        // The line starts of row n, for values 0 to 4.
        auto row_starts = [&](size_t n) {
          const std::string number = std::to_string(n);
          std::vector<std::string> starts;
          for (const char* name : {"id", "position", "rotation", "scale", "normalized"}) {
            if (form37) {
              starts.push_back("#declare array_plants_" + std::string(name) + " [" + number +
                               "] = ");
            } else {
              starts.push_back("#declare array_plants [" + number + "][" +
                               std::to_string(starts.size()) + "] = ");
            }
          }
          return starts;
        };

        // Draws in the writer's order, rotation then scale for each plant, so each pair must match
        // that plant's row.
        Random replay(99);
        for (size_t i = 0; i < count; ++i) {
          const PlantRecord& p = plants[i];
          const std::vector<std::string> row = row_starts(i + 1);
          // Points at the first of this plant's six lines; plant i starts 6 * i lines after the
          // header.
          const std::string* r = &lines[header + 6 * i];
          // A whole number of degrees from 0 to 360, written with two zero decimals, e.g. 45 as
          // "45.00".
          const int64_t rotation = replay.in_range(0, 360);
          // Drawn as a percentage and written as a fraction: 95 becomes "0.9500".
          const int64_t scale = replay.in_range(80, 120);
          // Divided in double, then rounded to float before printing, so the expected text carries
          // float rounding. In the next test 27 / 29 prints as 0.931035, where the double alone
          // would print 0.931034.
          const float u = static_cast<float>(static_cast<double>(p.x) / width);
          // v runs from 1 on the top row (y 0) down toward 0. The position's third value is height
          // - y, e.g. y 123 on a 1500-row map gives 1377.
          const float v = static_cast<float>(1.0 - static_cast<double>(p.y) / height);
          ASSERT_EQ(r[0], row[0] + std::to_string(p.type_id) + " ;") << i;
          ASSERT_EQ(r[1], row[1] + "<" + std::to_string(p.x) + ", 0, " +
                              std::to_string(height - p.y) + "> ;")
              << i;
          ASSERT_EQ(r[2], row[2] + std::to_string(rotation) + ".00 ;") << i;
          ASSERT_EQ(r[3], row[3] + printed("%.4f", scale / 100.0) + " ;") << i;
          ASSERT_EQ(r[4], row[4] + "<" + printed("%.6f", u) + ", 0, " + printed("%.6f", v) + "> ;")
              << i;
          ASSERT_EQ(r[5], "") << i;
        }
        // After the last plant both generators must be in the same state: the writer made exactly
        // two draws per plant, and none for zero plants.
        EXPECT_EQ(rng.next(), replay.next()) << "two draws per plant, no more";
      }
    }
  }
}

TEST(WriteExport, WritesPositionsAsTheExamplesShow) {
  // Corners and odd sizes: the top-left pixel gives a third value equal to the height and v 1, the
  // bottom-right gives 1 and nearly 0, and a 1 x 1 map has one pixel that is both.
  const struct {
    uint32_t width, height, x, y;
    const char* position;    // row line 1
    const char* normalized;  // row line 4
  } cases[] = {
      {2000, 1500, 120, 123, "<120, 0, 1377>", "<0.060000, 0, 0.918000>"},
      {2000, 1500, 0, 0, "<0, 0, 1500>", "<0.000000, 0, 1.000000>"},
      {2000, 1500, 1999, 1499, "<1999, 0, 1>", "<0.999500, 0, 0.000667>"},
      {29, 10, 27, 0, "<27, 0, 10>", "<0.931035, 0, 1.000000>"},
      {128, 128, 1, 1, "<1, 0, 127>", "<0.007812, 0, 0.992188>"},
      {1, 1, 0, 0, "<0, 0, 1>", "<0.000000, 0, 1.000000>"},
  };
  for (const auto& c : cases) {
    const PlantRecord plant{c.x, c.y, 1};
    ExportInput input;
    input.map_path = "C:\\maps\\forest.png";
    input.width = c.width;
    input.height = c.height;
    input.plants = std::span(&plant, 1);
    const std::vector<std::string> lines = crlf_lines(export_text(input, 1));
    // With one plant in the 3.8 form, row 1 starts right after the 21 header lines, so its id is
    // lines[21], its position lines[22] and its normalized value lines[25]; the draws do not
    // matter here.
    EXPECT_EQ(lines[21], "#declare array_plants [1][0] = 1 ;");
    EXPECT_EQ(lines[22], std::string("#declare array_plants [1][1] = ") + c.position + " ;")
        << c.x << ", " << c.y << " on " << c.width << " x " << c.height;
    EXPECT_EQ(lines[25], std::string("#declare array_plants [1][4] = ") + c.normalized + " ;")
        << c.x << ", " << c.y << " on " << c.width << " x " << c.height;
  }
}

// The file's second line is a comment with the path and size, its eleventh the scene's plant_map
// string. In both a backslash becomes a slash, but only the string escapes quotes.
TEST(WriteExport, NamesTheMapInTheCommentAndTheSceneString) {
  const struct {
    const char* map_path;
    const char* comment;   // line 2
    const char* declared;  // line 11
  } cases[] = {
      {"C:\\maps\\forest.png", "// plant image: C:/maps/forest.png    2000 x 1500",
       "#declare plant_map = \"C:/maps/forest.png\""},
      {"D:\\a\\b\\c\\map.png", "// plant image: D:/a/b/c/map.png    2000 x 1500",
       "#declare plant_map = \"D:/a/b/c/map.png\""},
      {"/maps/a.b.png", "// plant image: /maps/a.b.png    2000 x 1500",
       "#declare plant_map = \"/maps/a.b.png\""},
      // The name as it is: on a case-sensitive disk "MAP.png" would be another file.
      {"/maps/MAP.PNG", "// plant image: /maps/MAP.PNG    2000 x 1500",
       "#declare plant_map = \"/maps/MAP.PNG\""},
      // A quote must not end the scene's string early.
      {"/maps/say \"hi\".png", "// plant image: /maps/say \"hi\".png    2000 x 1500",
       "#declare plant_map = \"/maps/say \\\"hi\\\".png\""},
#ifndef _WIN32
      {"/karten/wald\xc3\xa9.png", "// plant image: /karten/wald\xc3\xa9.png    2000 x 1500",
       "#declare plant_map = \"/karten/wald\xc3\xa9.png\""},
#endif
  };
  // The path lines do not depend on the plants. The UTF-8 case above runs only off Windows, where
  // the path lines stay UTF-8 instead of taking the ANSI code page.
  const PlantRecord plants[] = {{120, 123, 1}, {5, 6, 2}};
  for (const auto& c : cases) {
    ExportInput input;
    input.map_path = c.map_path;
    input.width = 2000;
    input.height = 1500;
    input.plants = plants;
    const std::vector<std::string> lines = crlf_lines(export_text(input, 1));
    EXPECT_EQ(lines[1], c.comment) << c.map_path;
    EXPECT_EQ(lines[10], c.declared) << c.map_path;
  }
}

// Off Windows a backslash is an ordinary name character, so any path holding one is refused; on
// Windows it is a separator and such paths pass.
TEST(CheckLocalMapPath, RefusesABackslashWhereItIsNoSeparator) {
#ifdef _WIN32
  constexpr bool kBackslashIsSeparator = true;
#else
  constexpr bool kBackslashIsSeparator = false;
#endif
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {"/maps/forest.png", true},
      {"/maps/say \"hi\".png", true},
      {"/maps/a\\b.png", kBackslashIsSeparator},
      {"C:\\maps\\forest.png", kBackslashIsSeparator},
      {"/maps/a\nb.png", false},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(check_local_map_path(c.path, &error), c.accepted) << c.path;
    // Each refusal must say why, and an acceptance must leave the error empty.
    EXPECT_EQ(error.empty(), c.accepted) << c.path;
  }
}

TEST(CheckMapPath, RefusesControlCharactersAndBrokenUtf8) {
  const struct {
    // A std::string, so one entry can carry a NUL byte by giving its length (12) instead of ending
    // at it.
    std::string path;
    bool accepted;
  } cases[] = {
      {"/maps/forest.png", true},
      {"C:\\maps\\for est.png", true},
      {"/karten/wald\xc3\xa9.png", true},           // 2-byte character
      {"/maps/\xe6\x97\xa5.png", true},             // 3-byte character
      {"/maps/\xf0\x9f\x8c\xb2.png", true},         // 4-byte character
      {"/maps/\xef\xbf\xbf.png", true},             // U+FFFF
      {"/maps/a\n#declare x = 1;\n//.png", false},  // line break: scene code injection
      {"/maps/a\r.png", false},
      {"/maps/a\t.png", false},
      {std::string("/maps/a\0b.png", 12), false},
      {"/maps/a\x1f.png", false},
      {"/maps/a\x7f.png", false},
      {"/maps/a\x80.png", false},              // lone continuation byte
      {"/maps/a\xc3.png", false},              // cut-off sequence
      {"/maps/a\xc3", false},                  // cut off at the end
      {"/maps/a\xc0\xaf.png", false},          // overlong '/'
      {"/maps/a\xe0\x80\xaf.png", false},      // overlong, 3 bytes
      {"/maps/a\xed\xa0\x80.png", false},      // surrogate
      {"/maps/a\xf4\x90\x80\x80.png", false},  // above U+10FFFF
      {"/maps/a\xff.png", false},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(check_map_path(c.path, &error), c.accepted) << c.path;
    EXPECT_EQ(error.empty(), c.accepted) << c.path;

    // The writer refuses the same paths before writing or drawing anything. On Windows it
    // takes the others where the ANSI code page holds them (ExportCodePage tests that).
#ifdef _WIN32
    const bool ascii = std::all_of(c.path.begin(), c.path.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    // Skips only accepted non-ASCII paths on Windows; refused paths still go through the writer,
    // which must refuse them there too.
    if (c.accepted && !ascii) continue;
#endif
    // A valid plant on a valid map, so the path is the only possible reason for a refusal.
    const PlantRecord plant{1, 1, 1};
    ExportInput input;
    input.map_path = c.path;
    input.width = 4;
    input.height = 4;
    input.plants = std::span(&plant, 1);
    // Two generators from one seed: if the writer drew nothing, their next values still agree.
    Random rng(5), untouched(5);
    StringSink sink;
    error.clear();
    EXPECT_EQ(write_export(input, rng, sink, &error), c.accepted) << c.path;
    if (!c.accepted) {
      EXPECT_TRUE(sink.text.empty()) << c.path;
      EXPECT_EQ(rng.next(), untouched.next()) << c.path;
      EXPECT_FALSE(error.empty()) << c.path;
    }
  }
}

// The first plant is valid and sits on the map's last pixel; the second is bad, and messages count
// plants from 1. x must be below the width and y below the height: (5, 0) and (0, 4) lie just off
// a 5 x 4 map.
TEST(WriteExport, RefusesPlantsOffTheMapOrOfNoType) {
  const struct {
    PlantRecord plant;
    const char* error;
  } cases[] = {
      {{0, 0, 0}, "plant 2 has type 0; types are 1 to 10"},
      {{0, 0, 11}, "plant 2 has type 11; types are 1 to 10"},
      {{5, 0, 1}, "plant 2 at (5, 0) lies outside the 5 x 4 map"},
      {{0, 4, 1}, "plant 2 at (0, 4) lies outside the 5 x 4 map"},
  };
  for (const auto& c : cases) {
    const PlantRecord plants[] = {{4, 3, 10}, c.plant};
    ExportInput input;
    input.map_path = "/maps/m.png";
    input.width = 5;
    input.height = 4;
    input.plants = plants;
    Random rng(5);
    StringSink sink;
    std::string error;
    EXPECT_FALSE(write_export(input, rng, sink, &error));
    EXPECT_EQ(error, c.error);
    // Nothing is written although the first plant is valid, so every plant is checked before the
    // first write.
    EXPECT_TRUE(sink.text.empty());
  }
}

// Threads 1 and 2 are forced, 0 leaves the choice to the writer, and each must give the same text
// and the same next draw. The counts are 4096 times 2 and 4096 times 5 plus 123: one a whole
// multiple, one with a remainder.
TEST(WriteExport, SameBytesWithOneOrTwoThreads) {
  for (const PovVersion version : {PovVersion::k38, PovVersion::k37}) {
    for (size_t count : {size_t{4096 * 2}, size_t{4096 * 5 + 123}}) {
      const std::vector<PlantRecord> plants = spread_plants(count, 4000, 3000, 17);
      ExportInput input;
      input.map_path = "/maps/big.png";
      input.width = 4000;
      input.height = 3000;
      input.plants = plants;
      input.pov_version = version;
      std::string texts[3];
      uint64_t after[3];
      const int threads[] = {1, 2, 0};
      for (int t = 0; t < 3; ++t) {
        input.format_threads = threads[t];
        Random rng(2024);
        StringSink sink;
        std::string error;
        ASSERT_TRUE(write_export(input, rng, sink, &error)) << error;
        texts[t] = std::move(sink.text);
        // The next draw after the export shows that the thread count leaves the generator in the
        // same state.
        after[t] = rng.next();
      }
      // More than 200 bytes per plant, so the equality checks cover all the rows and not a text
      // cut short.
      EXPECT_GT(texts[0].size(), count * 200);
      EXPECT_TRUE(texts[0] == texts[1]) << count << " plants";
      EXPECT_TRUE(texts[0] == texts[2]) << count << " plants";
      EXPECT_EQ(after[0], after[1]);
      EXPECT_EQ(after[0], after[2]);
    }
  }
}

// Whichever piece the sink refuses, the writer stops and reports the sink's error, with the
// second thread busy or not.
TEST(WriteExport, StopsAtTheFirstFailedWrite) {
  // 5 * 4096 + 7 plants give the six blocks of rows counted below, so nine pieces in all.
  const std::vector<PlantRecord> plants = spread_plants(4096 * 5 + 7, 640, 480, 3);
  ExportInput input;
  input.map_path = "/maps/m.png";
  input.width = 640;
  input.height = 480;
  input.plants = plants;
  // Pieces: the header, six blocks of rows, the scene, the closing line end.
  for (int threads : {1, 2}) {
    input.format_threads = threads;
    // fail_at 0 to 8 refuse each of the nine pieces in turn; with fail_at 9 no call reaches the
    // failing count and the export must succeed.
    for (int fail_at = 0; fail_at <= 9; ++fail_at) {
      Random rng(1);
      FailingSink sink(fail_at);
      std::string error;
      const bool ok = write_export(input, rng, sink, &error);
      if (fail_at < 9) {
        EXPECT_FALSE(ok) << fail_at;
        // The error is exactly the sink's own text, so the writer passes it on without adding to
        // it.
        EXPECT_EQ(error, "sink failed at write " + std::to_string(fail_at));
      } else {
        EXPECT_TRUE(ok) << error;
      }
    }
  }
}

class ExportFileTest : public ::testing::Test {
 protected:
  // Each test gets an empty scratch folder and 500 plants on a 64 x 48 map; input_.plants points
  // into plants_.
  void SetUp() override {
    dir_ = scratch_.path();
    input_.map_path = "/maps/meadow.png";
    input_.width = 64;
    input_.height = 48;
    plants_ = spread_plants(500, 64, 48, 11);
    input_.plants = plants_;
  }
  void TearDown() override {
    // Read-only files and folders must go too.
    std::error_code ignored;
    // The folder's own bits come first: without read and execute on it, the iterator below could
    // not list its entries. Errors are ignored so clean-up never throws.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }

  // Sorted entry names, so checks do not depend on listing order and any leftover temporary shows
  // up.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(utf8_from_path(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fixtures::ScratchFolder scratch_;
  fs::path dir_;
  // Owns the plants that input_.plants points to; a test that replaces it must point the span at
  // the new vector.
  std::vector<PlantRecord> plants_;
  ExportInput input_;
};

TEST_F(ExportFileTest, ReplacesAnEarlierFileAndKeepsItsPermissions) {
  const fs::path path = dir_ / "meadow_export.inc";
  write_file(path, "an older export");
#ifndef _WIN32
  // 0640 is set before the export, and the replaced file must still have it afterwards.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
#endif
  Random rng(8);
  std::string error;
  ASSERT_TRUE(write_export_file(input_, rng, path, &error)) << error;
  // Same seed as the export_text call, so the file on disk must equal the bytes made in memory.
  EXPECT_TRUE(read_file(path) == export_text(input_, 8));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
  EXPECT_EQ(entries(), std::vector<std::string>{"meadow_export.inc"}) << "no temporary left";
}

// The test expects this refusal and message under root too, where permission bits alone would not
// stop an open for writing.
TEST_F(ExportFileTest, RefusesAReadOnlyExportEvenForRoot) {
  const fs::path path = dir_ / "meadow_export.inc";
  write_file(path, "kept");
  // On Windows: the read-only attribute.
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Random rng(8);
  std::string error;
  EXPECT_FALSE(write_export_file(input_, rng, path, &error));
  EXPECT_EQ(error, "cannot write " + utf8_from_path(path) + ": the file is read-only");
  // The old contents stay and no temporary is left.
  EXPECT_EQ(read_file(path), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"meadow_export.inc"});
}

// The missing folder and the folder in the way get exact reasons; for /proc only the prefix and a
// non-empty reason are checked.
TEST_F(ExportFileTest, ReportsFoldersThatCannotTakeTheFile) {
  fs::create_directory(dir_ / "taken_export.inc");
  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {dir_ / "gone" / "meadow_export.inc", "No such file or directory"},
      {dir_ / "taken_export.inc", "it is a folder"},
#ifndef _WIN32
      // The kernel's own folders refuse new files, root or not.
      {"/proc/plantscatter_meadow_export.inc", ""},
#endif
  };
  for (const auto& c : cases) {
    Random rng(8);
    std::string error;
    EXPECT_FALSE(write_export_file(input_, rng, c.path, &error)) << c.path;
    const std::string prefix = "cannot write " + utf8_from_path(c.path) + ": ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    EXPECT_GT(error.size(), prefix.size()) << error;
    if (!c.reason.empty()) {
      EXPECT_EQ(error, prefix + c.reason);
    }
  }
  // Only the folder made above remains: no failed write left anything behind.
  EXPECT_EQ(entries(), std::vector<std::string>{"taken_export.inc"});
}

#ifndef _WIN32
TEST_F(ExportFileTest, ReportsAFolderWithoutWritePermission) {
  // Root ignores a folder's permission bits, so the refusal could not be seen.
  if (geteuid() == 0) {
    GTEST_SKIP() << "running as root, which permission bits on a folder do not stop";
  }
  // Read and execute but no write: entries can still be listed, but none can be created.
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  const fs::path path = dir_ / "meadow_export.inc";
  Random rng(8);
  std::string error;
  EXPECT_FALSE(write_export_file(input_, rng, path, &error));
  EXPECT_EQ(error, "cannot write " + path.string() + ": Permission denied");
  // Write permission is restored before the remaining checks.
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  EXPECT_TRUE(entries().empty());
}

// A write that fails half-way (here the process's file size limit, which binds root too,
// standing in for a full disk) leaves the earlier export whole and no temporary behind.
TEST_F(ExportFileTest, FailedWriteKeepsTheEarlierFile) {
  const fs::path path = dir_ / "meadow_export.inc";
  write_file(path, "the earlier export");
  // About 5 MB of rows; the span is pointed at the new vector on the next line.
  plants_ = spread_plants(20000, 64, 48, 12);  // about 5 MB
  input_.plants = plants_;

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // 1 MiB, well below the export's size, so the temporary file reaches the limit part way through.
  small.rlim_cur = 1 << 20;
  // Ignoring SIGXFSZ turns a write past the limit into a failed call, instead of the signal's
  // default of ending the process.
  void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Random rng(8);
  std::string error;
  const bool ok = write_export_file(input_, rng, path, &error);
  // The limit and handler are restored before any check, so a failing expectation cannot leave
  // them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot write " + path.string() + ": File too large");
  EXPECT_EQ(read_file(path), "the earlier export");
  EXPECT_EQ(entries(), std::vector<std::string>{"meadow_export.inc"});
}
#endif  // !_WIN32

TEST_F(ExportFileTest, RefusesABadMapPathBeforeCreatingAnything) {
  // The line break would start a new scene line; no file, not even a temporary, may be created.
  input_.map_path = "/maps/a\n#declare evil = 1;\n.png";
  Random rng(8);
  std::string error;
  EXPECT_FALSE(write_export_file(input_, rng, dir_ / "a_export.inc", &error));
  EXPECT_NE(error.find("control character"), std::string::npos) << error;
  EXPECT_TRUE(entries().empty());
}

#ifdef _WIN32

// A file that another program holds open without letting others delete it (an editor, a
// scene POV-Ray is reading) cannot be replaced: the write is refused, the file is kept as it
// was and no temporary is left behind.
TEST_F(ExportFileTest, AFileHeldOpenElsewhereIsKeptAndNoTemporaryLeft) {
  const fs::path path = dir_ / "meadow_export.inc";
  write_file(path, "held");
  // Shares reading only, not writing or deleting, so the writer cannot replace or remove the file
  // while this handle is open.
  const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Random rng(8);
  std::string error;
  const bool written = write_export_file(input_, rng, path, &error);
  // Closed before the checks, so a failed expectation cannot keep the file locked.
  CloseHandle(held);
  EXPECT_FALSE(written);
  // rfind at position 0 is a prefix test; the reason after the prefix comes from the system.
  EXPECT_EQ(error.rfind("cannot write " + utf8_from_path(path) + ": ", 0), 0u) << error;
  EXPECT_EQ(read_file(path), "held");
  EXPECT_EQ(entries(), std::vector<std::string>{"meadow_export.inc"});
}

// Names in any script, '\' and '/' mixed, and paths with a drive letter all reach the file.
TEST_F(ExportFileTest, WritesNonAsciiNamesMixedSeparatorsAndDriveLetters) {
  // Made beforehand, since a missing folder is refused, as the folder test above shows.
  fs::create_directory(dir_ / path_from_utf8("f\xc3\xb6rst"));
  const std::string folder = utf8_from_path(dir_);
  ASSERT_GE(folder.size(), 2u);
  // The scratch folder must start with a drive letter, so both paths below carry one.
  ASSERT_EQ(folder[1], ':') << "a path with a drive letter";
  // A forward slash before the subfolder and a backslash after it.
  std::string mixed = folder + "/f\xc3\xb6rst\\\xe6\xa3\xae_export.inc";
  const std::string paths[] = {
      folder + "\\w\xc3\xa4ld \xe6\x97\xa5\xe6\x9c\xac_export.inc",
      mixed,
  };
  for (const std::string& path : paths) {
    Random rng(8);
    std::string error;
    ASSERT_TRUE(write_export_file(input_, rng, path_from_utf8(path), &error))
        << path << ": " << error;
    EXPECT_TRUE(read_file(path_from_utf8(path)) == export_text(input_, 8)) << path;
  }
  // The mixed path's backslash was taken as a separator: the file sits inside the subfolder, not
  // under a name holding a backslash.
  EXPECT_TRUE(fs::exists(dir_ / path_from_utf8("f\xc3\xb6rst") /
                         path_from_utf8("\xe6\xa3\xae_export.inc")));
  // Only the subfolder and the first file sit at the top; the second file lives inside the
  // subfolder.
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           "f\xc3\xb6rst", "w\xc3\xa4ld \xe6\x97\xa5\xe6\x9c\xac_export.inc"}));
}

#endif  // _WIN32

}  // namespace
}  // namespace plantscatter
