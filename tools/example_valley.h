// The example valley's shape, shared by the plant map painted on it and the height field
// it is rendered on, so that the lake lies in the hollow and the snow on the tops.
#ifndef PLANTSCATTER_TOOLS_EXAMPLE_VALLEY_H_
#define PLANTSCATTER_TOOLS_EXAMPLE_VALLEY_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "png/image.h"

namespace plantscatter::valley {

inline double lattice(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xffffff) / double(0xffffff);
}

inline double smooth_noise(double x, double y, uint32_t seed) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = lattice(x0, y0, seed) * (1 - sx) + lattice(x0 + 1, y0, seed) * sx;
  const double bottom = lattice(x0, y0 + 1, seed) * (1 - sx) + lattice(x0 + 1, y0 + 1, seed) * sx;
  return top * (1 - sy) + bottom * sy;
}

inline double fractal(double x, double y, uint32_t seed) {
  double sum = 0, amplitude = 0.5, frequency = 1, norm = 0;
  for (int octave = 0; octave < 5; ++octave) {
    sum += amplitude * smooth_noise(x * frequency, y * frequency, seed + octave);
    norm += amplitude;
    amplitude *= 0.5;
    frequency *= 2;
  }
  return sum / norm;
}

// The ground's height at pixel (x, y) of a picture `width` pixels wide, about 0.1 to 1: a
// valley running down the middle, low in the centre, rising to both sides. The plant map
// paints the lake below 0.26 and the snow above 0.88.
inline double valley_elevation(uint32_t x, uint32_t y, uint32_t width) {
  const double scale = 6.0 / width;
  const double across = (x / double(width) - 0.5) * 2;
  return 0.55 * fractal(x * scale, y * scale, 1) + 0.45 * std::min(1.0, across * across * 1.3);
}

// The command line both example painters take, OUTPUT.png [WIDTH HEIGHT] (512 x 384 when
// no size is given): a white, opaque picture of that size, or false after printing the usage.
inline bool blank_picture_from_args(int argc, char** argv, Image* image) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [WIDTH HEIGHT]\n", argv[0]);
    return false;
  }
  image->width = argc == 4 ? static_cast<uint32_t>(std::atoi(argv[2])) : 512;
  image->height = argc == 4 ? static_cast<uint32_t>(std::atoi(argv[3])) : 384;
  image->rgba.assign(static_cast<size_t>(image->width) * image->height * 4, 255);
  return true;
}

}  // namespace plantscatter::valley

#endif  // PLANTSCATTER_TOOLS_EXAMPLE_VALLEY_H_
