// Renders the example scene (examples/scene/forest.pov) small with the POV-Ray 3.7 on this
// machine, on an export that plantscatter-cli writes in the form for one's own scenes: the
// scene must parse and render without an error or a warning, stand every plant on the
// ground, and show plants of every type.
//
// Needs `povray` on the PATH; without it the tests are skipped, except under CI.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plants/plant_types.h"
#include "png/png_decode.h"
#include "png/png_fixtures.h"
#include "tests/program_test_util.h"

namespace plantscatter {
namespace {

namespace fs = std::filesystem;
using fixtures::ScratchFolder;
using testing::read_file;
using testing::run_shell;
using testing::shell_quote;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

const fs::path kSceneFolder = PLANTSCATTER_SCENE_FOLDER;

// The colours the scene gives each type's plants when declared with plant_probe=1, as
// levels 0, 1 (half) or 2 (full) of red, green and blue; index 0 is the black of the rest.
constexpr std::array<std::array<int, 3>, kPlantTypeCount + 1> kProbeLevels = {{
    {0, 0, 0},
    {0, 2, 2},
    {0, 0, 2},
    {2, 0, 2},
    {2, 0, 0},
    {2, 1, 0},
    {2, 2, 0},
    {0, 2, 0},
    {1, 0, 2},
    {1, 2, 1},
    {2, 2, 2},
}};

// The scene's plant counts, from the file ./run scene reads too.
std::vector<std::string> scene_counts() {
  std::istringstream lines(read_file(kSceneFolder / "counts.txt"));
  std::vector<std::string> counts;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('#')) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) counts.push_back(word);
  }
  return counts;
}

struct SceneRender {
  int exit_code = -1;
  std::string log;
  Image picture;
};

SceneRender render_scene(const fs::path& folder, const std::string& picture,
                         const std::string& extra) {
  const std::string command = "cd " + shell_quote(folder.string()) + " && povray " +
                              shell_quote("+I" + (kSceneFolder / "forest.pov").string()) + " " +
                              shell_quote("+L" + kSceneFolder.string()) + " +O" + picture + " +W" +
                              std::to_string(kWidth) + " +H" + std::to_string(kHeight) + " -A -D " +
                              extra + " >/dev/null 2>povray.log";
  SceneRender result;
  result.exit_code = run_shell(command);
  result.log = read_file(folder / "povray.log");
  if (result.exit_code == 0) {
    std::string error;
    EXPECT_TRUE(decode_png_file(folder / picture, &result.picture, &error)) << error;
  }
  return result;
}

int level(uint8_t channel) {
  return channel < 48 ? 0 : channel > 224 ? 2 : 1;
}

TEST(ExampleScene, RendersAForestWithEveryPlantOnTheGroundAndEveryTypeInSight) {
  if (!testing::on_path("povray")) {
    if (std::getenv("CI") != nullptr) ADD_FAILURE() << "povray is not installed";
    GTEST_SKIP() << "povray is not installed";
  }
  ScratchFolder folder;
  const std::vector<std::string> counts = scene_counts();
  ASSERT_EQ(counts.size(), static_cast<size_t>(kPlantTypeCount));
  std::string command = shell_quote(PLANTSCATTER_CLI_PATH) + " " +
                        shell_quote(PLANTSCATTER_EXAMPLE_MAP) +
                        " --seed 2026 --pov-version 3.7 --no-viewer-scene -q -o " +
                        shell_quote((folder.path() / "hillside_export.inc").string());
  for (const std::string& count : counts) command += " --count " + count;
  ASSERT_EQ(run_shell(command), 0) << command;

  const SceneRender plain = render_scene(folder.path(), "forest.png", "");
  ASSERT_EQ(plain.exit_code, 0) << plain.log;
  const std::vector<std::string> problems = testing::povray_problems(plain.log, {});
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  ASSERT_EQ(plain.picture.width, static_cast<uint32_t>(kWidth));
  ASSERT_EQ(plain.picture.height, static_cast<uint32_t>(kHeight));

  // Every plant found the ground: the scene kept its terrain size of 10 x 7.5 units, which
  // the include would otherwise have overwritten with 10 x 10, moving a quarter of the
  // plants off the far edge of the terrain.
  std::smatch planted;
  ASSERT_TRUE(std::regex_search(plain.log, planted,
                                std::regex("forest: ([0-9]+) of ([0-9]+) plants on the ground")))
      << plain.log;
  EXPECT_EQ(planted[1].str(), planted[2].str());
  EXPECT_EQ(planted[2].str(), "11300");

  // Drawn in flat colours of their types on black, the plants of each type cover pixels.
  const SceneRender probe = render_scene(folder.path(), "probe.png", "Declare=plant_probe=1");
  ASSERT_EQ(probe.exit_code, 0) << probe.log;
  std::array<int, kPlantTypeCount + 1> pixels{};
  int other = 0;
  for (uint32_t y = 0; y < probe.picture.height; ++y) {
    for (uint32_t x = 0; x < probe.picture.width; ++x) {
      const Rgb c = probe.picture.pixel(x, y);
      const std::array<int, 3> levels = {level(c.r), level(c.g), level(c.b)};
      bool known = false;
      for (size_t id = 0; id < kProbeLevels.size(); ++id) {
        if (kProbeLevels[id] != levels) continue;
        ++pixels[id];
        known = true;
      }
      other += !known;
    }
  }
  for (int id = 1; id <= kPlantTypeCount; ++id) {
    EXPECT_GT(pixels[static_cast<size_t>(id)], 0) << "no plant of type " << id << " in sight";
  }
  EXPECT_EQ(other, 0) << "pixels of no probe colour";
  const int plant_pixels = kWidth * kHeight - pixels[0];
  EXPECT_GT(plant_pixels, kWidth * kHeight / 20) << "plants cover too little of the picture";
  std::printf("scene: plant pixels per type:");
  for (int id = 1; id <= kPlantTypeCount; ++id) std::printf(" %d", pixels[static_cast<size_t>(id)]);
  std::printf(" of %d\n", kWidth * kHeight);
}

}  // namespace
}  // namespace plantscatter
