#include "scatter/census.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png/png_encode.h"
#include "png/png_fixtures.h"
#include "scatter/scatter.h"

namespace plantscatter {
namespace {

// One row of pixels, each a colour and an alpha.
struct Pixel {
  Rgb colour;
  uint8_t alpha = 255;
};

Image row_image(const std::vector<Pixel>& pixels) {
  Image image;
  image.width = static_cast<uint32_t>(pixels.size());
  image.height = 1;
  image.rgba.assign(pixels.size() * 4, 255);
  for (uint32_t x = 0; x < image.width; ++x) {
    image.set_pixel(x, 0, pixels[x].colour);
    image.row(0)[x * 4 + 3] = pixels[x].alpha;
  }
  return image;
}

std::string census_text(const MapCensus& census) {
  std::string text;
  for (int id = 1; id <= kPlantTypeCount; ++id) {
    const TypeCensus& t = census.type(id);
    if (t == TypeCensus{}) continue;
    text += "type " + std::to_string(id) + ": " + std::to_string(t.exact) + "/" +
            std::to_string(t.exact_transparent) + " exact, " + std::to_string(t.near) + "/" +
            std::to_string(t.near_transparent) + " near\n";
  }
  return text;
}

// Exact and near pixels, transparent or not, and colours that are neither, counted the same
// from the picture in memory and from the file read a few rows at a time.
TEST(Census, CountsExactAndNearPixelsAndTheirTransparentShare) {
  const Image image = row_image({
      {{0, 0, 255}},         // type 2
      {{0, 0, 255}, 0},      // type 2, transparent
      {{12, 12, 243}},       // near type 2: a soft brush's edge
      {{16, 0, 239}, 0},     // near type 2, transparent
      {{17, 0, 255}},        // too far from anything
      {{255, 132, 0}},       // the legend's orange: near type 5
      {{30, 30, 30}},        // the marker colour: nothing
      {{128, 128, 128}, 0},  // type 10, transparent
      {{255, 255, 255}},     // white: nothing
  });
  const std::string expected =
      "type 2: 2/1 exact, 2/1 near\n"
      "type 5: 0/0 exact, 1/0 near\n"
      "type 10: 1/1 exact, 0/0 near\n";
  const MapCensus in_memory = census_image(image);
  EXPECT_EQ(census_text(in_memory), expected);
  EXPECT_EQ(in_memory.width, 9u);

  fixtures::ScratchFolder folder;
  std::string error;
  ASSERT_TRUE(encode_png_file(image, folder.path() / "row.png", &error)) << error;
  MapCensus from_file;
  ASSERT_TRUE(census_png_file(folder.path() / "row.png", {}, &from_file, &error)) << error;
  EXPECT_EQ(census_text(from_file), expected);
  EXPECT_EQ(from_file.height, 1u);

  EXPECT_FALSE(census_png_file(folder.path() / "missing.png", {}, &from_file, &error));
  EXPECT_NE(error.find("missing.png"), std::string::npos) << error;
}

// A type short of pixels is told about the near misses that may explain it, from the
// picture in memory and from the file alike, and the message names the map.
TEST(Census, ShortageMessageNamesTheMapAndTheNearMisses) {
  std::vector<Pixel> pixels(40, Pixel{{0, 0, 255}});
  for (int i = 0; i < 30; ++i) pixels.push_back({{10, 10, 250}});  // a blurred blue stroke
  pixels.push_back({{255, 0, 0}});
  const Image image = row_image(pixels);
  fixtures::ScratchFolder folder;
  std::string error;
  const std::filesystem::path path = folder.path() / "stroke.png";
  ASSERT_TRUE(encode_png_file(image, path, &error)) << error;

  PlantCounts counts;
  counts[2] = 50;
  counts[4] = 2;
  const std::string map_name = path.string();
  const std::string expected =
      map_name +
      ": not enough pixels of a plant's key colour; nothing was placed.\n"
      "plant 2: 50 requested, 40 pixels of its colour 0,0,255 in the map; 30 pixels are "
      "close to that colour but not exact (anti-aliased edges, soft brushes or colour-managed "
      "saves): plants grow only on the exact colour, painted with a hard-edged brush\n"
      "plant 4: 2 requested, 1 pixels of its colour 255,0,0 in the map";

  Random rng(1);
  ScatterResult result;
  EXPECT_FALSE(scatter_png_file(path, counts, rng, {}, &result, &error));
  EXPECT_EQ(error, expected);

  std::vector<PlantRecord> plants;
  EXPECT_FALSE(scatter_image(image, counts, rng, &plants, &error, {}, {}, map_name));
  EXPECT_EQ(error, expected);

  // Without a name (the window shows its map) the message starts as it always did.
  EXPECT_FALSE(scatter_image(image, counts, rng, &plants, &error));
  EXPECT_TRUE(
      error.starts_with("Not enough pixels of a plant's key colour; nothing was "
                        "placed.\nplant 2: 50 requested, 40 pixels"))
      << error;
}

// Plants on fully transparent pixels are counted per type, streamed or in memory.
TEST(Census, CountsThePlantsOnTransparentPixels) {
  std::vector<Pixel> pixels;
  for (int i = 0; i < 20; ++i)
    pixels.push_back({{0, 255, 0}, static_cast<uint8_t>(i < 7 ? 0 : 255)});
  for (int i = 0; i < 5; ++i) pixels.push_back({{64, 64, 64}});
  const Image image = row_image(pixels);
  fixtures::ScratchFolder folder;
  std::string error;
  ASSERT_TRUE(encode_png_file(image, folder.path() / "alpha.png", &error)) << error;

  PlantCounts counts;
  counts[7] = 20;  // every pixel of the type: all 7 transparent ones are chosen
  counts[9] = 3;
  Random rng(5);
  ScatterResult result;
  ASSERT_TRUE(scatter_png_file(folder.path() / "alpha.png", counts, rng, {}, &result, &error))
      << error;
  EXPECT_EQ(result.transparent[6], 7u);
  EXPECT_EQ(result.transparent[8], 0u);
  EXPECT_EQ(transparent_plants(image, result.plants), result.transparent);

  // A sample of a few: the count matches the plants' own pixels.
  counts[7] = 9;
  Random other(77);
  ASSERT_TRUE(scatter_png_file(folder.path() / "alpha.png", counts, other, {}, &result, &error))
      << error;
  EXPECT_EQ(transparent_plants(image, result.plants), result.transparent);
}

}  // namespace
}  // namespace plantscatter
