// Paints the bundled example plant map: a small valley with a lake, meadows, woods, scrub and
// bare rock in the plant types' key colours, plus a road, water, rock, snow and a patch of the
// legend's orange, none of which match a type. Deterministic: the same file on every run.
//
//   make_example_map OUTPUT.png [WIDTH HEIGHT]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plants/plant_types.h"
#include "png/image.h"
#include "png/png_encode.h"
#include "tools/example_valley.h"

namespace {

using plantscatter::Rgb;
using plantscatter::valley::fractal;
using plantscatter::valley::valley_elevation;

Rgb key(int id) { return plantscatter::plant_type(id).key; }

}  // namespace

int main(int argc, char** argv) {
  plantscatter::Image image;
  if (!plantscatter::valley::blank_picture_from_args(argc, argv, &image)) return 2;
  const uint32_t width = image.width;
  const uint32_t height = image.height;

  const double scale = 6.0 / width;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double elevation = valley_elevation(x, y, width);
      const double moisture = fractal(x * scale * 1.7, y * scale * 1.7, 7);
      const double flowers = fractal(x * scale * 5, y * scale * 5, 13);

      Rgb c;
      if (elevation < 0.26) {
        c = {40, 90, 200};  // lake
      } else if (elevation < 0.29) {
        c = key(1);  // reeds on the shore
      } else if (elevation < 0.50) {
        if (flowers > 0.72) {
          c = key(3);  // flower patches
        } else if (flowers < 0.22) {
          c = key(6);  // dry grass
        } else {
          c = moisture > 0.58 ? key(2) : key(7);  // ferns in the damp, grass elsewhere
        }
      } else if (elevation < 0.64) {
        c = moisture > 0.5 ? key(4) : key(5);  // broadleaf and conifer woods
      } else if (elevation < 0.74) {
        c = moisture > 0.62 ? key(8) : key(9);  // burnt ground and scrub
      } else if (elevation < 0.80) {
        c = key(10);  // scree
      } else if (elevation < 0.88) {
        c = {150, 140, 130};  // bare rock
      } else {
        c = {250, 250, 250};  // snow
      }

      // A winding road along the valley floor, and a field painted in the legend's orange,
      // which is no key colour.
      const double road_x = 0.5 * width + 0.12 * width * std::sin(y * 0.02);
      if (std::abs(x - road_x) < 3) c = {190, 170, 120};
      if (x > width * 0.08 && x < width * 0.16 && y > height * 0.78 && y < height * 0.9) {
        c = {255, 132, 0};
      }
      image.set_pixel(x, y, c);
    }
  }

  std::string error;
  if (!plantscatter::encode_png_file(image, argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
