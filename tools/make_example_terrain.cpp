// Paints the height field of the example scene (examples/scene/terrain.png): the valley of
// the example plant map, pixel for pixel, as grey levels from black (low) to white (high),
// the lake a flat floor at the map's shore line. Deterministic: the same file on every run.
//
//   make_example_terrain OUTPUT.png [WIDTH HEIGHT]
//
// POV-Ray reads an 8-bit grey picture as heights 0 to 1, and an RGB one whose three
// channels agree the same way, so the grey levels are written into all three.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "png/image.h"
#include "png/png_encode.h"
#include "tools/example_valley.h"

int main(int argc, char** argv) {
  plantscatter::Image image;
  if (!plantscatter::valley::blank_picture_from_args(argc, argv, &image)) return 2;
  const uint32_t width = image.width;
  const uint32_t height = image.height;

  // The map paints the lake below 0.26; its floor is cut level there, and the rest is
  // stretched over the grey levels.
  constexpr double kShore = 0.26;
  constexpr double kTop = 1.0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double elevation = plantscatter::valley::valley_elevation(x, y, width);
      const double level = std::clamp((elevation - kShore) / (kTop - kShore), 0.0, 1.0);
      const auto grey = static_cast<uint8_t>(std::lround(level * 255));
      image.set_pixel(x, y, {grey, grey, grey});
    }
  }

  std::string error;
  if (!plantscatter::encode_png_file(image, argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
