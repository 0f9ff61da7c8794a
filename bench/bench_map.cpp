/*
 * Generates synthetic 8-bit RGB PNG plant maps for benchmarks, writing one reused row buffer at a
 * time through libpng. write_rows fills 64-pixel hashed cells with ragged edges and sprinkles
 * single pixels of type 10. Painted warps 200-pixel cells with value noise and textures ground
 * colours, and write_painted_rows averages pixels on region borders. The public writers delete the
 * file on any failure. The cached_ functions write under a ".part" name in a temporary folder and
 * rename it once complete, aborting the process if writing fails.
 */
#include "bench/bench_map.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "plants/plant_types.h"

namespace plantscatter::bench {

namespace {

// Unsigned arithmetic wraps, so the result depends only on the arguments; the same arguments
// always produce the same map.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Runs libpng's writer; setjmp lives in a frame of plain locals only.
bool write_rows(FILE* file, uint32_t width, uint32_t height, uint32_t rare_per_million,
                png_bytep row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // When libpng reports an error it longjmps back here, and the structs are freed before returning
  // false.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);

  // Regions are cells of 64 pixels with ragged, hashed edges.
  Rgb colours[13];
  // Indexes 0 to 8 hold the keys of types 1 to 9.
  for (int id = 1; id <= 9; ++id) colours[id - 1] = plant_type(id).key;
  colours[9] = {40, 90, 200};    // water
  colours[10] = {150, 140, 130};  // rock
  colours[11] = {190, 170, 120};  // road
  colours[12] = {255, 132, 0};    // the legend's orange, no type
  const Rgb rare = plant_type(10).key;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Jitter runs from 0 to 23 and is constant over each 8 x 8 block. It shifts the cell lookup,
      // so cell borders step in 8-pixel notches.
      const uint32_t jitter = hash(x / 8, y / 8, 3) % 24;
      Rgb c = colours[hash((x + jitter) / 64, (y + jitter) / 64, 1) % 13];
      // Each pixel becomes type 10 with chance rare_per_million in a million; at 100, that is
      // about one pixel in 10,000.
      if (hash(x, y, 9) % 1000000 < rare_per_million) c = rare;
      // The caller's row buffer must hold width * 3 bytes.
      row[x * 3] = c.r;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.b;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The painted map's hard regions: warped cells of 200 pixels or so, each of a key colour or
// of a textured ground colour.
struct Painted {
  Rgb colours[14];
  Painted() {
    for (int id = 1; id <= 10; ++id) colours[id - 1] = plant_type(id).key;
    colours[10] = {96, 128, 64};    // grass, textured
    colours[11] = {120, 100, 80};   // earth, textured
    colours[12] = {40, 90, 200};    // water
    colours[13] = {150, 140, 130};  // rock, textured
  }
  // Smooth value noise in [0, 1): hashed values on a grid of `cell` pixels, blended.
  static double smooth(uint32_t x, uint32_t y, uint32_t cell, uint32_t seed) {
    const uint32_t gx = x / cell, gy = y / cell;
    const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
    // Takes the low 16 bits of the hash and scales them into [0, 1).
    auto at = [&](uint32_t i, uint32_t j) { return (hash(i, j, seed) & 0xFFFF) / 65536.0; };
    const double top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
    const double bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
    // Bilinear blend. At fx 0.25, top is 0.75 of the left corner plus 0.25 of the right.
    return top * (1 - fy) + bottom * fy;
  }
  int region(uint32_t x, uint32_t y) const {
    // Both noises lie in [0, 1), so the offset runs from 0 to 109 pixels. This bends the 200-pixel
    // cell borders into curves.
    const uint32_t wx = x + static_cast<uint32_t>(90 * smooth(x, y, 97, 5) + 20 * smooth(x, y, 23, 8));
    const uint32_t wy = y + static_cast<uint32_t>(90 * smooth(x, y, 89, 6) + 20 * smooth(x, y, 19, 9));
    return static_cast<int>(hash(wx / 200, wy / 200, 7) % 14);
  }
  // Regions 10, 11 and 13 are grass, earth and rock.
  bool textured(int region) const { return region == 10 || region == 11 || region == 13; }
  Rgb hard(uint32_t x, uint32_t y) const {
    const int r = region(x, y);
    Rgb c = colours[r];
    if (textured(r)) {
      // Noise on half the ground's pixels, a few levels either way.
      const uint32_t n = hash(x, y, 11);
      if (n % 2 == 0) {
        // d runs from -3 to 4. The textured colours lie between 64 and 150, so the 8-bit casts
        // cannot wrap.
        const int d = static_cast<int>(n >> 8 & 7) - 3;
        c.r = static_cast<uint8_t>(c.r + d);
        c.g = static_cast<uint8_t>(c.g + d);
        c.b = static_cast<uint8_t>(c.b + d);
      }
    }
    return c;
  }
};

bool write_painted_rows(FILE* file, uint32_t width, uint32_t height, png_bytep row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 6);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Built once and shared by every call; it holds only the fixed colour table.
  static const Painted painted;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Where a neighbour lies in another region, the pixel is the mean of its 3 x 3
      // neighbourhood: the anti-aliased edge of a soft brush.
      const int here = painted.region(x, y);
      bool edge = false;
      // A pixel is on an edge if its left, right, upper or lower neighbour falls in another
      // region.
      for (int d = -1; d <= 1 && !edge; d += 2) {
        edge = painted.region(x + d, y) != here || painted.region(x, y + d) != here;
      }
      Rgb c = painted.hard(x, y);
      if (edge) {
        int sum[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const Rgb n = painted.hard(x + dx, y + dy);
            sum[0] += n.r;
            sum[1] += n.g;
            sum[2] += n.b;
          }
        }
        // Integer division truncates the mean of the 9 samples.
        c = {static_cast<uint8_t>(sum[0] / 9), static_cast<uint8_t>(sum[1] / 9),
             static_cast<uint8_t>(sum[2] / 9)};
      }
      row[x * 3] = c.r;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.b;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_painted_map(const std::string& path, uint32_t width, uint32_t height,
                       std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + path;
    return false;
  }
  // Widens to size_t before multiplying, so the byte count is computed in size_t.
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  const bool written = write_painted_rows(file, width, height, row.data());
  // The file is always closed first, and on failure the partial file is deleted.
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write " + path;
    std::remove(path.c_str());
    return false;
  }
  return true;
}

bool write_bench_map(const std::string& path, uint32_t width, uint32_t height,
                     uint32_t rare_per_million, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + path;
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  const bool written = write_rows(file, width, height, rare_per_million, row.data());
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write " + path;
    std::remove(path.c_str());
    return false;
  }
  return true;
}

std::string cached_painted_map(uint32_t width, uint32_t height) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "plantscatter_bench_maps";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / ("painted_" + std::to_string(width) + "x" +
                                      std::to_string(height) + ".png"))
                               .string();
  // The dimensions, and for the bench map the rare rate, are in the file name. An existing file is
  // reused without checking its contents.
  if (!std::filesystem::exists(path)) {
    const std::string partial = path + ".part";
    std::string error;
    if (!write_painted_map(partial, width, height, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    // A half-written file only ever bears the ".part" name. The next call regenerates it, so the
    // final name never points at an incomplete map.
    std::filesystem::rename(partial, path);
  }
  return path;
}

std::string cached_bench_map(uint32_t width, uint32_t height, uint32_t rare_per_million) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "plantscatter_bench_maps";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / ("map_" + std::to_string(width) + "x" +
                                      std::to_string(height) + "_rare" +
                                      std::to_string(rare_per_million) + ".png"))
                               .string();
  if (!std::filesystem::exists(path)) {
    const std::string partial = path + ".part";
    std::string error;
    if (!write_bench_map(partial, width, height, rare_per_million, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    std::filesystem::rename(partial, path);
  }
  return path;
}

}  // namespace plantscatter::bench
