/*
 * Tests the PNG encoder by round-tripping pictures through the decoder and checking which colour
 * type it picks. It also checks that invalid pictures are refused with exact messages while the
 * memory and file outputs stay untouched, and that files are written and replaced under Unicode
 * paths. gradient builds repeatable pixel data, and colour_type reads IHDR through the fixture
 * helpers.
 */
#include "png/png_encode.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "png/png_decode.h"
#include "png/png_fixtures.h"
#include "plants/utf8_path.h"

namespace plantscatter {
namespace {

// Each byte is i*37 + i/251 modulo 256, so neighbouring bytes differ; i = 3 gives 111 when not
// opaque. With opaque set, every fourth byte (alpha) is 255 instead.
Image gradient(uint32_t width, uint32_t height, bool opaque) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < image.rgba.size(); ++i) {
    image.rgba[i] = static_cast<uint8_t>(i % 4 == 3 && opaque ? 255 : i * 37 + i / 251);
  }
  return image;
}

// The colour type byte of IHDR: 2 for RGB, 6 for RGBA.
int colour_type(const std::vector<uint8_t>& png) {
  const size_t ihdr = fixtures::find_chunk(png, "IHDR");
  // Returns -1 when there is no IHDR. Byte 9 of the IHDR data is the colour type.
  return ihdr == fixtures::kNoChunk ? -1 : png[fixtures::chunk_data(png, ihdr) + 9];
}

TEST(PngEncode, RoundTripsAndDropsAlphaOnlyWhenEveryPixelIsOpaque) {
  struct Case {
    Image image;
    int colour_type;
  };
  Image one_clear = gradient(300, 7, true);
  // Lowering only the last pixel's alpha to 254 must be enough to keep all four channels.
  one_clear.rgba[one_clear.rgba.size() - 1] = 254;
  const Case cases[] = {
      {gradient(300, 7, false), 6},
      {gradient(300, 7, true), 2},
      {one_clear, 6},
      {gradient(1, 1, true), 2},
  };
  for (const Case& c : cases) {
    // Labels a failure with the case's width; the 300-wide cases share one label.
    SCOPED_TRACE(c.image.width);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(encode_png_memory(c.image, &png, &error)) << error;
    EXPECT_EQ(colour_type(png), c.colour_type);
    Image decoded;
    ASSERT_TRUE(decode_png_memory(png, &decoded, &error)) << error;
    EXPECT_EQ(decoded.width, c.image.width);
    EXPECT_EQ(decoded.height, c.image.height);
    // When RGB was stored, the decoder must give back alpha 255 for these bytes to match.
    EXPECT_EQ(decoded.rgba, c.image.rgba);
  }
}

TEST(PngEncode, RefusesPicturesWithoutMatchingPixels) {
  Image empty;
  Image short_data = gradient(4, 4, true);
  short_data.rgba.pop_back();
  const std::pair<const Image*, std::string> cases[] = {
      {&empty, "the picture is empty"},
      {&short_data, "the picture's pixel data does not match its size"},
  };
  fixtures::ScratchFolder folder;
  for (const auto& [image, problem] : cases) {
    // Preset contents, so the test can see that a refused picture leaves the vector as it was.
    std::vector<uint8_t> out = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(encode_png_memory(*image, &out, &error));
    EXPECT_EQ(error, "cannot encode the picture: " + problem);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));

    const std::filesystem::path file = folder.path() / "out.png";
    EXPECT_FALSE(encode_png_file(*image, file, &error));
    EXPECT_EQ(error, "cannot write " + utf8_from_path(file) + ": " + problem);
    // The picture is refused before the file is opened, so no file may appear.
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST(PngEncodeFile, WritesAndReplacesFilesByUnicodePath) {
  fixtures::ScratchFolder folder;
  const std::filesystem::path file = folder.path() / path_from_utf8("карта ü 地図_marked.png");
  std::string error;
  ASSERT_TRUE(encode_png_file(gradient(64, 64, false), file, &error)) << error;
  const Image smaller = gradient(5, 3, true);
  // A smaller second picture written over the first; the decoded width of 5 shows the old content
  // is gone.
  ASSERT_TRUE(encode_png_file(smaller, file, &error)) << error;
  Image decoded;
  ASSERT_TRUE(decode_png_file(file, &decoded, &error)) << error;
  EXPECT_EQ(decoded.width, 5u);
  EXPECT_EQ(decoded.rgba, smaller.rgba);

  // The parent folder does not exist. The error is expected as "cannot write PATH: " followed by
  // the system's text for ENOENT.
  const std::filesystem::path nowhere = folder.path() / "missing folder" / "map.png";
  EXPECT_FALSE(encode_png_file(smaller, nowhere, &error));
  EXPECT_EQ(error, "cannot write " + utf8_from_path(nowhere) + ": " +
                       std::generic_category().message(ENOENT));
}

}  // namespace
}  // namespace plantscatter
