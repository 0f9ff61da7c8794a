/*
 * Builds PNG files and pictures for tests, with packing, filtering and chunk framing of its own
 * that do not go through the encoder. write_png checks a PngPicture and lists its chunks. It packs
 * and filters the samples, every interlace pass when set, and compresses them into one IDAT.
 * assemble_png then frames each chunk with its length and CRC. random_picture and every_kind make
 * repeatable pictures from fixed seeds. find_chunk, update_crc and set_header_size let tests edit
 * a file's bytes, and ScratchFolder gives a test a temporary folder that is removed on
 * destruction.
 */
#include "png/png_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>

#include "plants/utf8_path.h"
#include "png/big_endian.h"
#include "png/interlace.h"

namespace plantscatter::fixtures {
namespace {

// Maps each kind to the colour type number stored in IHDR byte 9; a value outside the enum falls
// back to 2.
int stored_colour_type(ColourType type) {
  switch (type) {
    case ColourType::kGrey:
      return 0;
    case ColourType::kGreyAlpha:
      return 4;
    case ColourType::kRgb:
      return 2;
    case ColourType::kRgba:
      return 6;
    case ColourType::kPalette:
      return 3;
  }
  return 2;
}

// Allowed depths per colour type: grey takes 1 to 16, palette has no 16, and the other types take
// only 8 or 16.
bool valid_depth(ColourType type, int depth) {
  switch (type) {
    case ColourType::kGrey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case ColourType::kPalette:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
      return depth == 8 || depth == 16;
  }
}

// `count` pixels of row y from column x0 on, every `step`th, packed as the file stores them.
std::vector<uint8_t> pack_row(const PngPicture& p, uint32_t y, uint32_t x0, uint32_t step,
                              uint32_t count) {
  const size_t n = static_cast<size_t>(sample_count(p.type));
  const size_t depth = static_cast<size_t>(p.bit_depth);
  // Rounds up to whole bytes: 13 grey pixels at depth 1 need (13 + 7) / 8 = 2 bytes, and the last
  // 3 bits stay zero.
  std::vector<uint8_t> row((count * n * depth + 7) / 8);
  size_t i = 0;
  for (uint32_t c = 0; c < count; ++c) {
    // Points at pixel x0 + c*step of row y; samples are stored n per pixel, one uint16_t each.
    const uint16_t* s = p.samples.data() + (size_t{y} * p.width + x0 + size_t{c} * step) * n;
    for (size_t k = 0; k < n; ++k, ++i) {
      // The mask keeps only the bits the depth can hold, so a larger sample loses its high bits.
      const unsigned v = s[k] & ((1u << depth) - 1);
      if (depth == 16) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else {
        const size_t bit = i * depth;  // samples fill each byte from its high bits down
        // For example, depth 2 and sample i = 1 give bit 2 and a left shift of 8 - 2 - 2 = 4, so
        // the sample lands in bits 5 and 4 of byte 0.
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
      }
    }
  }
  return row;
}

// Picks whichever of left a, above b and upper-left c is nearest to a + b - c, with ties going to
// a and then to b. For a = 10, b = 20, c = 15: p = 15, pa = 5, pb = 5, pc = 0, so c wins.
uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Appends `row` filtered with `filter` against `above` (same length, zeros for a first row).
void append_filtered(std::vector<uint8_t>* out, uint8_t filter, const std::vector<uint8_t>& row,
                     const std::vector<uint8_t>& above, size_t bpp) {
  out->push_back(filter);
  for (size_t i = 0; i < row.size(); ++i) {
    // a and c are zero for the first bpp bytes, which have no pixel to their left.
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = above[i];
    const int c = i >= bpp ? above[i - bpp] : 0;
    int predicted = 0;
    switch (filter) {
      case 1:
        predicted = a;
        break;
      case 2:
        predicted = b;
        break;
      case 3:
        // Integer division: a = 5 and b = 8 predict 6.
        predicted = (a + b) / 2;
        break;
      case 4:
        predicted = paeth(a, b, c);
        break;
      // Filter 0 (None), and any value above 4, predict zero and store the row as it is.
      default:
        break;
    }
    // The difference wraps modulo 256; a decoder adds the prediction back in the same arithmetic.
    out->push_back(static_cast<uint8_t>(row[i] - predicted));
  }
}

// The filtered image data of the picture, every pass of it when interlaced; the filter
// types take turns row by row so that every one of them is in every fixture.
std::vector<uint8_t> filtered_data(const PngPicture& p) {
  // Bytes per whole pixel, at least 1: 1-bit grey gives 1 and 16-bit RGBA gives 8. Sub, Average
  // and Paeth look this many bytes back.
  const size_t bpp = static_cast<size_t>(std::max(1, sample_count(p.type) * p.bit_depth / 8));
  std::vector<uint8_t> out;
  const int passes = p.interlaced ? decode_detail::kPasses : 1;
  // Not reset per pass, so the cycle through 0 to 4 carries on across passes.
  uint8_t filter = 0;
  for (int pass = 0; pass < passes; ++pass) {
    uint32_t cols = p.width, rows = p.height, x0 = 0, y0 = 0, dx = 1, dy = 1;
    if (p.interlaced) {
      cols = decode_detail::pass_columns(p.width, pass);
      rows = decode_detail::pass_rows(p.height, pass);
      x0 = decode_detail::pass_first_column(pass);
      y0 = decode_detail::pass_first_row(pass);
      dx = decode_detail::pass_column_step(pass);
      dy = decode_detail::pass_row_step(pass);
      // An empty pass adds no bytes at all, not even filter bytes.
      if (cols == 0 || rows == 0) continue;
    }
    // Rebuilt per pass because pass rows differ in width; the first row of each pass is filtered
    // against zeros.
    std::vector<uint8_t> above;
    for (uint32_t r = 0; r < rows; ++r) {
      const std::vector<uint8_t> row = pack_row(p, y0 + r * dy, x0, dx, cols);
      if (above.empty()) above.assign(row.size(), 0);
      append_filtered(&out, filter, row, above, bpp);
      filter = static_cast<uint8_t>((filter + 1) % 5);
      above = row;
    }
  }
  return out;
}

std::vector<uint8_t> be32_bytes(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    uint8_t b[4];
    write_be32(b, v);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// An iCCP chunk body: a name, the compression method and a deflated profile. The profile is
// filler, never a valid one: a decoder that tried to use it would fail loudly.
std::vector<uint8_t> iccp_body() {
  std::vector<uint8_t> profile(200);
  // Filler bytes i*7 modulo 256.
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7);
  uLongf packed_size = compressBound(static_cast<uLong>(profile.size()));
  std::vector<uint8_t> packed(packed_size);
  compress(packed.data(), &packed_size, profile.data(), static_cast<uLong>(profile.size()));
  packed.resize(packed_size);
  // The name "fixture", its null terminator, then compression method 0.
  const uint8_t name_and_method[] = {'f', 'i', 'x', 't', 'u', 'r', 'e', 0, 0};
  std::vector<uint8_t> body(std::begin(name_and_method), std::end(name_and_method));
  body.resize(body.size() + packed.size());
  // Copies the deflated profile into the space just added after the name.
  std::copy(packed.begin(), packed.end(), body.end() - static_cast<std::ptrdiff_t>(packed.size()));
  return body;
}

// splitmix64: small, and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // n must be at least 1.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t next() {
    // Each call advances the state by a fixed constant and scrambles it with shifts and
    // multiplies, so a seed gives the same sequence everywhere.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

}  // namespace

int sample_count(ColourType type) {
  switch (type) {
    case ColourType::kGrey:
    case ColourType::kPalette:
      return 1;
    case ColourType::kGreyAlpha:
      return 2;
    case ColourType::kRgb:
      return 3;
    case ColourType::kRgba:
      return 4;
  }
  return 1;
}

std::vector<uint8_t> write_png(const PngPicture& p) {
  // Samples expected: width × height × samples per pixel, e.g. 13 × 11 RGB needs 429.
  const size_t expected = size_t{p.width} * p.height * static_cast<size_t>(sample_count(p.type));
  if (p.samples.size() != expected || p.width == 0 || p.height == 0 ||
      !valid_depth(p.type, p.bit_depth)) {
    // An empty vector signals an inconsistent picture.
    return {};
  }
  std::vector<RawChunk> chunks;
  chunks.push_back({"IHDR", header_data(p.width, p.height, p.bit_depth, stored_colour_type(p.type),
                                        p.interlaced)});
  // The colour chunks come before PLTE and IDAT, as the format requires.
  if (p.colour_chunks) {
    chunks.push_back({"gAMA", be32_bytes({100000})});
    chunks.push_back({"cHRM", be32_bytes({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})});
    chunks.push_back({"iCCP", iccp_body()});
  }
  if (p.type == ColourType::kPalette) {
    // A palette needs 1 to 2^depth entries, e.g. at most 4 at depth 2.
    if (p.palette.empty() || p.palette.size() > (size_t{1} << p.bit_depth)) return {};
    RawChunk plte{"PLTE", {}};
    for (const Rgb& c : p.palette) plte.data.insert(plte.data.end(), {c.r, c.g, c.b});
    chunks.push_back(plte);
    // More alpha values than colours are left out, as libpng's writer leaves them out.
    if (!p.palette_alpha.empty() && p.palette_alpha.size() <= p.palette.size()) {
      chunks.push_back({"tRNS", p.palette_alpha});
    }
  } else if (p.transparent && (p.type == ColourType::kGrey || p.type == ColourType::kRgb)) {
    // Grey tRNS holds one 16-bit big-endian value and RGB holds three: 2 or 6 bytes.
    const int n = p.type == ColourType::kGrey ? 1 : 3;
    RawChunk trns{"tRNS", {}};
    bool fits = true;
    for (int i = 0; i < n; ++i) {
      const uint16_t v = (*p.transparent)[static_cast<size_t>(i)];
      // At depth 4 a value of 16 does not fit, and then the whole chunk is dropped.
      fits = fits && (p.bit_depth == 16 || v < (1u << p.bit_depth));
      trns.data.insert(trns.data.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
    if (fits) chunks.push_back(trns);  // a value the depth cannot hold is left out too
  }
  if (p.colour_chunks) {
    // The explicit length 25 keeps the embedded null that separates the keyword from its text; a
    // plain C string would stop at it.
    const std::string_view text("Comment\0plant map fixture", 25);
    chunks.push_back({"tEXt", std::vector<uint8_t>(text.begin(), text.end())});
  }
  // All image data goes into a single IDAT chunk.
  chunks.push_back({"IDAT", zlib_compress(filtered_data(p))});
  chunks.push_back({"IEND", {}});
  return assemble_png(chunks);
}

PngPicture random_picture(ColourType type, int bit_depth, uint32_t width, uint32_t height,
                          bool interlaced, bool transparency, uint32_t seed) {
  Random random(seed);
  PngPicture p;
  p.type = type;
  p.bit_depth = bit_depth;
  p.width = width;
  p.height = height;
  p.interlaced = interlaced;
  const int n = sample_count(type);
  // 1 << depth values per sample, 65536 at depth 16.
  const uint32_t levels = 1u << bit_depth;
  uint32_t limit = levels;
  if (type == ColourType::kPalette) {
    // For a palette, samples are indices into it, so the limit is the palette size, at most 256.
    limit = std::min(levels, 256u);
    for (uint32_t i = 0; i < limit; ++i) {
      p.palette.push_back(Rgb{static_cast<uint8_t>(random.below(256)),
                              static_cast<uint8_t>(random.below(256)),
                              static_cast<uint8_t>(random.below(256))});
    }
    if (transparency) {
      // Half the palette gets an alpha, at least one entry: 1 at depth 1, 128 at depth 8.
      for (uint32_t i = 0; i < std::max(1u, limit / 2); ++i) {
        p.palette_alpha.push_back(static_cast<uint8_t>(random.below(256)));
      }
    }
  }
  p.samples.resize(size_t{width} * height * static_cast<size_t>(n));
  for (uint16_t& s : p.samples) s = static_cast<uint16_t>(random.below(limit));
  if (transparency && (type == ColourType::kGrey || type == ColourType::kRgb)) {
    std::array<uint16_t, 3> t{};
    // The transparent colour is the first pixel's; grey copies its one value into all three slots.
    for (int i = 0; i < n; ++i) t[static_cast<size_t>(i)] = p.samples[static_cast<size_t>(i)];
    if (type == ColourType::kGrey) t[1] = t[2] = t[0];
    p.transparent = t;
    // Every fourth pixel carries the transparent value.
    for (size_t px = 0; px < size_t{width} * height; px += 4) {
      for (int i = 0; i < n; ++i) {
        p.samples[px * static_cast<size_t>(n) + static_cast<size_t>(i)] = t[static_cast<size_t>(i)];
      }
    }
  }
  return p;
}

// Every allowed mix of type, depth, tRNS (only for types that take it) and interlacing, each 13 ×
// 11 with its own seed. That gives 20 grey, 4 grey_alpha, 8 rgb, 4 rgba and 16 palette pictures,
// with names such as "grey4_trns_interlaced".
std::vector<NamedPicture> every_kind() {
  struct Kind {
    ColourType type;
    const char* name;
    std::vector<int> depths;
    bool can_have_trns;
  };
  const Kind kinds[] = {
      {ColourType::kGrey, "grey", {1, 2, 4, 8, 16}, true},
      {ColourType::kGreyAlpha, "grey_alpha", {8, 16}, false},
      {ColourType::kRgb, "rgb", {8, 16}, true},
      {ColourType::kRgba, "rgba", {8, 16}, false},
      {ColourType::kPalette, "palette", {1, 2, 4, 8}, true},
  };
  std::vector<NamedPicture> pictures;
  uint32_t seed = 1;
  for (const Kind& kind : kinds) {
    for (int depth : kind.depths) {
      for (int trns = 0; trns <= (kind.can_have_trns ? 1 : 0); ++trns) {
        for (int interlaced = 0; interlaced <= 1; ++interlaced) {
          std::string name = kind.name + std::to_string(depth);
          if (trns) name += "_trns";
          if (interlaced) name += "_interlaced";
          pictures.push_back(
              {name, random_picture(kind.type, depth, 13, 11, interlaced != 0, trns != 0, seed++)});
        }
      }
    }
  }
  return pictures;
}

std::vector<uint8_t> assemble_png(const std::vector<RawChunk>& chunks) {
  std::vector<uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const RawChunk& chunk : chunks) {
    const size_t at = out.size();
    // Reserves the length and type fields, appends the data, then adds 4 bytes that update_crc
    // fills. chunk.type must hold 4 characters.
    out.resize(at + 8);
    write_be32(out.data() + at, static_cast<uint32_t>(chunk.data.size()));
    std::memcpy(out.data() + at + 4, chunk.type.data(), 4);
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    out.resize(out.size() + 4);
    update_crc(out, at);
  }
  return out;
}

std::vector<uint8_t> header_data(uint32_t width, uint32_t height, int bit_depth, int colour_type,
                                 bool interlaced) {
  std::vector<uint8_t> data(13, 0);
  write_be32(data.data(), width);
  write_be32(data.data() + 4, height);
  data[8] = static_cast<uint8_t>(bit_depth);
  data[9] = static_cast<uint8_t>(colour_type);
  // Bytes 10 and 11 stay zero: compression and filter method 0.
  data[12] = interlaced ? 1 : 0;
  return data;
}

std::vector<uint8_t> random_filtered_rows(size_t row_bytes, uint32_t rows, uint32_t seed) {
  std::mt19937 random(seed);
  // Each row is a filter byte from 0 to 4 followed by row_bytes random bytes, so rows are
  // row_bytes + 1 apart; no filtering is actually applied.
  std::vector<uint8_t> raw(rows * (row_bytes + 1));
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = raw.data() + y * (row_bytes + 1);
    row[0] = static_cast<uint8_t>(random() % 5);
    for (size_t i = 1; i <= row_bytes; ++i) row[i] = static_cast<uint8_t>(random());
  }
  return raw;
}

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& raw, int level) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  packed.resize(size);
  return packed;
}

// Returns the offset of the matching chunk's length field, or kNoChunk. The type is compared
// before the length is checked, so a chunk whose length overruns the buffer is still found; the
// walk stops there.
size_t find_chunk(std::span<const uint8_t> png, std::string_view type) {
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length = read_be32(png.data() + at);
    if (std::memcmp(png.data() + at + 4, type.data(), 4) == 0) return at;
    // Written as a subtraction so that at + 12 + length cannot overflow.
    if (length > png.size() - at - 12) break;
    at += size_t{length} + 12;
  }
  return kNoChunk;
}

size_t chunk_data(std::span<const uint8_t>, size_t chunk) {
  return chunk + 8;
}

uint32_t chunk_length(std::span<const uint8_t> png, size_t chunk) {
  return read_be32(png.data() + chunk);
}

void update_crc(std::vector<uint8_t>& png, size_t chunk) {
  const uint32_t length = chunk_length(png, chunk);
  // The CRC covers the type and the data (length + 4 bytes) and is written right after the data,
  // where 4 bytes must already exist.
  const uLong crc = crc32(0L, png.data() + chunk + 4, static_cast<uInt>(length + 4));
  write_be32(png.data() + chunk + 8 + length, static_cast<uint32_t>(crc));
}

void set_header_size(std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  // png must contain IHDR. Width and height sit at data offsets 0 and 4, and the CRC is recomputed
  // so that only the sizes change.
  const size_t ihdr = find_chunk(png, "IHDR");
  write_be32(png.data() + ihdr + 8, width);
  write_be32(png.data() + ihdr + 12, height);
  update_crc(png, ihdr);
}

ScratchFolder::ScratchFolder() {
  std::random_device entropy;
  // Two random_device draws make it unlikely that tests running at once share a folder name.
  path_ = std::filesystem::temp_directory_path() /
          ("plantscatter_test_" + std::to_string(entropy()) + "_" + std::to_string(entropy()));
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(std::string_view utf8_name,
                                           std::span<const uint8_t> bytes) {
  // The name is converted from UTF-8 so Unicode names work. Write failures are not reported, and
  // the stream closes as the function returns.
  const std::filesystem::path file = path_ / path_from_utf8(utf8_name);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return file;
}

// Every pixel gets the same colour and the same alpha.
Image filled_image(uint32_t width, uint32_t height, Rgb colour, uint8_t alpha) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = colour.r;
    image.rgba[i + 1] = colour.g;
    image.rgba[i + 2] = colour.b;
    image.rgba[i + 3] = alpha;
  }
  return image;
}

}  // namespace plantscatter::fixtures
