// The built-in reader against libpng, which stays the referee: for every kind the fast
// reader takes, the same pixels or a refusal by both; and one rule, on both readers, for
// what may follow the image data.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png/libpng_reference.h"
#include "png/png_decode.h"
#include "png/png_fixtures.h"

namespace plantscatter {
namespace {

using fixtures::RawChunk;

// Every pixel of a streamed decode, with the order the rows came in.
class RowSink : public PixelSink {
 public:
  void begin(uint32_t w, uint32_t h, int c) override {
    width = w;
    height = h;
    channels = c;
    rgba.assign(size_t{w} * h * 4, 0);
  }
  void pixels(const PixelRun& run) override {
    rows.push_back(run.y);
    for (uint32_t i = 0; i < run.count; ++i) {
      const uint8_t* src = run.pixels + size_t{i} * static_cast<size_t>(run.channels);
      uint8_t* dst = rgba.data() + (size_t{run.y} * width + run.x0 + size_t{i} * run.x_step) * 4;
      for (int k = 0; k < 3; ++k) dst[k] = src[k];
      dst[3] = run.channels == 4 ? src[3] : 255;
    }
  }
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint8_t> rgba;
  std::vector<uint32_t> rows;
};

struct Outcome {
  bool ok = false;
  std::string error;
  int channels = 0;
  std::vector<uint8_t> rgba;
};

enum class Reader { kLibpng, kFastInline, kFastParallel };

DecodeOptions options_for(Reader reader) {
  DecodeOptions options;
  options.parallel_min_bytes =
      reader == Reader::kFastParallel ? 0 : std::numeric_limits<uint64_t>::max();
  return options;
}

// Decodes whole and streamed with one reader; the two must agree.
Outcome decode_with(const std::vector<uint8_t>& png, Reader reader) {
  const DecodeOptions options = options_for(reader);
  Outcome out;
  Image image;
  const bool libpng = reader == Reader::kLibpng;
  out.ok = libpng ? decode_png_memory_libpng(png, &image, &out.error, options)
                  : decode_png_memory(png, &image, &out.error, options);
  RowSink sink;
  std::string stream_error;
  const bool streamed = libpng ? stream_png_memory_libpng(png, sink, &stream_error, options)
                               : stream_png_memory(png, sink, &stream_error, options);
  EXPECT_EQ(streamed, out.ok) << stream_error;
  EXPECT_EQ(stream_error, out.error);
  if (out.ok) {
    out.rgba = image.rgba;
    out.channels = sink.channels;
    EXPECT_EQ(sink.rgba, image.rgba);
  }
  return out;
}

// Both fast forms give libpng's result: the same pixels, or a refusal, and the two give the
// same message. Returns libpng's.
Outcome expect_same_as_libpng(const std::vector<uint8_t>& png, const std::string& what) {
  const Outcome referee = decode_with(png, Reader::kLibpng);
  std::string one_thread_error;
  for (Reader reader : {Reader::kFastInline, Reader::kFastParallel}) {
    SCOPED_TRACE(reader == Reader::kFastInline ? "one thread" : "two threads");
    const Outcome fast = decode_with(png, reader);
    if (reader == Reader::kFastInline) one_thread_error = fast.error;
    EXPECT_EQ(fast.error, one_thread_error) << what;
    EXPECT_EQ(fast.ok, referee.ok)
        << what << "\nlibpng: " << referee.error << "\nfast: " << fast.error;
    if (fast.ok && referee.ok) {
      EXPECT_EQ(fast.channels, referee.channels) << what;
      EXPECT_TRUE(fast.rgba == referee.rgba) << what;
    }
  }
  return referee;
}

struct Kind {
  const char* name;
  int colour_type;
  int depth;
  int samples;
};

constexpr Kind kKinds[] = {
    {"grey8", 0, 8, 1},         {"rgb8", 2, 8, 3},     {"rgba8", 6, 8, 4},
    {"palette1", 3, 1, 1},      {"palette2", 3, 2, 1}, {"palette4", 3, 4, 1},
    {"palette8", 3, 8, 1},      {"grey1", 0, 1, 1},    {"grey2", 0, 2, 1},
    {"grey4", 0, 4, 1},         {"grey16", 0, 16, 1},  {"grey_alpha8", 4, 8, 2},
    {"grey_alpha16", 4, 16, 2}, {"rgb16", 2, 16, 3},   {"rgba16", 6, 16, 4},
};

std::vector<uint8_t> palette_of(int entries) {
  std::vector<uint8_t> data;
  for (int i = 0; i < entries; ++i) {
    data.push_back(static_cast<uint8_t>(i * 7));
    data.push_back(static_cast<uint8_t>(255 - i));
    data.push_back(static_cast<uint8_t>(i * 3 + 1));
  }
  return data;
}

// A picture of random filtered rows, with the chunks its kind needs ahead of the data.
std::vector<RawChunk> random_picture_chunks(const Kind& kind, uint32_t width, uint32_t height,
                                            bool transparency, uint32_t seed, int level = 6,
                                            bool interlaced = false) {
  auto row_bytes = [&](uint32_t cols) {
    return (size_t{cols} * static_cast<size_t>(kind.samples * kind.depth) + 7) / 8;
  };
  std::vector<RawChunk> chunks = {
      {"IHDR", fixtures::header_data(width, height, kind.depth, kind.colour_type, interlaced)}};
  if (kind.colour_type == 3) chunks.push_back({"PLTE", palette_of(1 << kind.depth)});
  if (transparency) {
    switch (kind.colour_type) {
      case 0:
        chunks.push_back({"tRNS", {0, static_cast<uint8_t>(seed % 7)}});
        break;
      case 2:
        chunks.push_back({"tRNS", {0, 1, 0, 2, 0, 3}});
        break;
      case 3:
        chunks.push_back({"tRNS", {0, 128, 255}});
        break;
      default:
        break;
    }
  }
  std::vector<uint8_t> raw;
  if (!interlaced) {
    raw = fixtures::random_filtered_rows(row_bytes(width), height, seed);
  } else {
    // Each pass's rows, but passes without pixels, which have no rows at all.
    const uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
    const uint32_t y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
      const uint32_t cols = width > x0[pass] ? (width - x0[pass] + dx[pass] - 1) / dx[pass] : 0;
      const uint32_t rows = height > y0[pass] ? (height - y0[pass] + dy[pass] - 1) / dy[pass] : 0;
      if (cols == 0 || rows == 0) continue;
      const std::vector<uint8_t> part =
          fixtures::random_filtered_rows(row_bytes(cols), rows, seed + static_cast<uint32_t>(pass));
      raw.insert(raw.end(), part.begin(), part.end());
    }
  }
  chunks.push_back({"IDAT", fixtures::zlib_compress(raw, level)});
  chunks.push_back({"IEND", {}});
  return chunks;
}

TEST(FastDecode, MatchesLibpngOnEveryKindAndFilter) {
  const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {13, 11}, {67, 33}, {5, 300}};
  uint32_t seed = 1;
  for (const Kind& kind : kKinds) {
    for (bool transparency : {false, true}) {
      for (bool interlaced : {false, true}) {
        for (const auto& size : sizes) {
          const std::string what = std::string(kind.name) + (transparency ? " tRNS " : " ") +
                                   (interlaced ? "interlaced " : "") + std::to_string(size[0]) +
                                   "x" + std::to_string(size[1]);
          const std::vector<uint8_t> png = fixtures::assemble_png(
              random_picture_chunks(kind, size[0], size[1], transparency, ++seed, 6, interlaced));
          const Outcome referee = expect_same_as_libpng(png, what);
          EXPECT_TRUE(referee.ok) << what << ": " << referee.error;
        }
      }
    }
  }
  // The fixtures of every kind, whose filters take turns row by row.
  for (const fixtures::NamedPicture& named : fixtures::every_kind()) {
    const Outcome referee = expect_same_as_libpng(fixtures::write_png(named.picture), named.name);
    EXPECT_TRUE(referee.ok) << named.name << ": " << referee.error;
  }
}

// A small valid RGB picture's chunks, to damage.
std::vector<RawChunk> small_rgb() {
  return random_picture_chunks(kKinds[1], 9, 7, false, 5);
}

std::vector<RawChunk> small_palette(std::vector<uint8_t> palette) {
  std::vector<RawChunk> chunks = random_picture_chunks(kKinds[6], 9, 7, false, 5);
  chunks[1].data = std::move(palette);
  return chunks;
}

std::vector<RawChunk> inserted(std::vector<RawChunk> chunks, size_t at, RawChunk chunk) {
  chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(at), std::move(chunk));
  return chunks;
}

TEST(FastDecode, RefusesWhatLibpngRefuses) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  const std::vector<uint8_t> good = fixtures::assemble_png(small_rgb());
  // Cut anywhere, a flipped bit anywhere (CRCs then fail, except in bytes no CRC covers).
  for (size_t n = 0; n < good.size(); ++n) {
    cases.push_back({"cut at " + std::to_string(n),
                     std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(n))});
    std::vector<uint8_t> flipped = good;
    flipped[n] ^= 0x10;
    cases.push_back({"bit flipped at " + std::to_string(n), flipped});
  }
  // Image data decoded to its end, with each of its parts wrong.
  std::vector<RawChunk> chunks = small_rgb();
  const std::vector<uint8_t> raw = fixtures::random_filtered_rows(9 * 3, 7, 5);
  auto with_raw = [&](std::vector<uint8_t> rows) {
    std::vector<RawChunk> c = small_rgb();
    c[1].data = fixtures::zlib_compress(rows);
    return fixtures::assemble_png(c);
  };
  std::vector<uint8_t> bad_filter = raw;
  bad_filter[(9 * 3 + 1) * 3] = 5;
  cases.push_back({"filter type 5", with_raw(bad_filter)});
  cases.push_back({"one byte short", with_raw({raw.begin(), raw.end() - 1})});
  std::vector<uint8_t> longer = raw;
  longer.push_back(0);
  cases.push_back({"one byte long", with_raw(longer)});
  {
    std::vector<RawChunk> c = small_rgb();
    c[1].data.back() ^= 1;  // the Adler-32
    cases.push_back({"Adler-32", fixtures::assemble_png(c)});
    c = small_rgb();
    const std::vector<uint8_t> data = c[1].data;
    c[1].data.assign(data.begin(), data.begin() + 5);
    c.insert(c.begin() + 2, RawChunk{"IDAT", {data.begin() + 5, data.end()}});
    cases.push_back({"image data in two chunks", fixtures::assemble_png(c)});
    c.insert(c.begin() + 2, RawChunk{"tEXt", {'a', 0, 'b'}});
    cases.push_back({"image data split by another chunk", fixtures::assemble_png(c)});
  }
  // The chunks ahead of the image data.
  cases.push_back(
      {"unknown critical chunk", fixtures::assemble_png(inserted(small_rgb(), 1, {"ABCD", {1}}))});
  cases.push_back(
      {"unknown ancillary chunk", fixtures::assemble_png(inserted(small_rgb(), 1, {"abCD", {1}}))});
  cases.push_back(
      {"chunk type with a digit", fixtures::assemble_png(inserted(small_rgb(), 1, {"ab1D", {}}))});
  cases.push_back(
      {"second IHDR", fixtures::assemble_png(inserted(small_rgb(), 1, small_rgb()[0]))});
  cases.push_back({"IEND first", fixtures::assemble_png(inserted(small_rgb(), 1, {"IEND", {}}))});
  cases.push_back(
      {"PLTE in RGB", fixtures::assemble_png(inserted(small_rgb(), 1, {"PLTE", palette_of(3)}))});
  cases.push_back(
      {"empty PLTE in RGB", fixtures::assemble_png(inserted(small_rgb(), 1, {"PLTE", {}}))});
  cases.push_back({"PLTE of 4 bytes in RGB",
                   fixtures::assemble_png(inserted(small_rgb(), 1, {"PLTE", {1, 2, 3, 4}}))});
  cases.push_back({"tRNS in RGB of 4 bytes",
                   fixtures::assemble_png(inserted(small_rgb(), 1, {"tRNS", {1, 2, 3, 4}}))});
  cases.push_back({"two tRNS in RGB", fixtures::assemble_png(inserted(
                                          inserted(small_rgb(), 1, {"tRNS", {0, 1, 0, 2, 0, 3}}), 1,
                                          {"tRNS", {0, 9, 0, 9, 0, 9}}))});
  cases.push_back({"tRNS above 255 in RGB",
                   fixtures::assemble_png(inserted(small_rgb(), 1, {"tRNS", {1, 1, 0, 2, 0, 3}}))});
  cases.push_back(
      {"palette of 4 for indices to 255", fixtures::assemble_png(small_palette(palette_of(4)))});
  {
    // Indices beyond the palette in the first rows, a bad filter type further down: reading
    // in order meets the indices first, on one thread or two.
    std::vector<RawChunk> c = small_palette(palette_of(4));
    std::vector<uint8_t> rows = fixtures::random_filtered_rows(9, 7, 5);
    rows[(9 + 1) * 5] = 5;
    c[2].data = fixtures::zlib_compress(rows);
    cases.push_back({"palette of 4, then filter type 5", fixtures::assemble_png(c)});
  }
  cases.push_back({"palette of 257", fixtures::assemble_png(small_palette(palette_of(257)))});
  cases.push_back({"empty palette", fixtures::assemble_png(small_palette({}))});
  cases.push_back({"palette of 4 bytes", fixtures::assemble_png(small_palette({1, 2, 3, 4}))});
  {
    std::vector<RawChunk> c = small_palette(palette_of(256));
    cases.push_back({"no palette", [&] {
                       auto d = c;
                       d.erase(d.begin() + 1);
                       return fixtures::assemble_png(d);
                     }()});
    cases.push_back(
        {"two palettes", fixtures::assemble_png(inserted(c, 1, {"PLTE", palette_of(256)}))});
    cases.push_back({"tRNS before PLTE", fixtures::assemble_png(inserted(c, 1, {"tRNS", {0, 1}}))});
    cases.push_back({"tRNS longer than the palette",
                     fixtures::assemble_png(
                         inserted(small_palette(palette_of(3)), 2, {"tRNS", {0, 1, 2, 3}}))});
    cases.push_back({"empty tRNS", fixtures::assemble_png(inserted(c, 2, {"tRNS", {}}))});
    std::vector<RawChunk> low = random_picture_chunks(kKinds[3], 9, 7, false, 5);
    low[1].data = palette_of(3);
    cases.push_back({"palette of 3 for 1-bit indices", fixtures::assemble_png(low)});
    low[1].data = palette_of(1);
    cases.push_back({"palette of 1 for 1-bit indices", fixtures::assemble_png(low)});
  }
  {
    std::vector<RawChunk> grey = random_picture_chunks(kKinds[0], 9, 7, false, 5);
    cases.push_back({"PLTE in grey", fixtures::assemble_png(inserted(grey, 1, {"PLTE", {1, 2}}))});
    cases.push_back(
        {"tRNS in grey of 1 byte", fixtures::assemble_png(inserted(grey, 1, {"tRNS", {1}}))});
    cases.push_back(
        {"tRNS above 255 in grey", fixtures::assemble_png(inserted(grey, 1, {"tRNS", {1, 7}}))});
    std::vector<RawChunk> rgba = random_picture_chunks(kKinds[2], 9, 7, false, 5);
    cases.push_back(
        {"tRNS in RGBA", fixtures::assemble_png(inserted(rgba, 1, {"tRNS", {0, 1, 0, 2, 0, 3}}))});
  }
  for (const auto& [what, png] : cases) expect_same_as_libpng(png, what);
}

// The rule for what follows the image data, the same on both readers and for pictures of
// the kinds only libpng reads (16-bit here): once the zlib stream ends, only empty IDAT
// chunks and ancillary chunks (of any length) may come before IEND; more image data, a
// critical chunk or an IEND with data is refused; bytes after IEND are not read. The same
// chunk lengths are accepted ahead of the image data.
TEST(PngDecode, OneRuleForWhatFollowsTheImageData) {
  const std::vector<uint8_t> big(size_t{65} << 20, 'x');  // beyond libpng's former 64 MiB cap
  struct Case {
    const char* name;
    std::vector<RawChunk> before;      // after IHDR (and PLTE)
    std::vector<RawChunk> after;       // between the image data and IEND
    std::vector<uint8_t> stream_tail;  // bytes after the end of the zlib stream, same chunk
    std::vector<uint8_t> after_iend;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"nothing else", {}, {}, {}, {}, true},
      {"ancillary chunks", {{"tEXt", {'a', 0, 'b'}}}, {{"tEXt", {'a', 0, 'b'}}}, {}, {}, true},
      {"a 65 MiB ancillary chunk ahead", {{"zzZz", big}}, {}, {}, {}, true},
      {"a 65 MiB ancillary chunk after", {}, {{"zzZz", big}}, {}, {}, true},
      {"empty IDAT chunks after",
       {},
       {{"IDAT", {}}, {"tEXt", {'a', 0}}, {"IDAT", {}}},
       {},
       {},
       true},
      {"bytes after IEND", {}, {}, {}, {1, 2, 3}, true},
      {"one byte after the stream", {}, {}, {0}, {}, false},
      {"an IDAT chunk of 4 bytes after", {}, {{"IDAT", {1, 2, 3, 4}}}, {}, {}, false},
      {"an IDAT chunk of 2 KiB after",
       {},
       {{"IDAT", std::vector<uint8_t>(2048, 0)}},
       {},
       {},
       false},
      {"unknown critical chunk ahead", {{"ABCD", {1}}}, {}, {}, {}, false},
      {"unknown critical chunk after", {}, {{"ABCD", {1}}}, {}, {}, false},
      {"PLTE after", {}, {{"PLTE", {1, 2, 3}}}, {}, {}, false},
      {"IHDR after", {}, {{"IHDR", fixtures::header_data(1, 1, 8, 2)}}, {}, {}, false},
      {"IEND with data", {}, {{"IEND", {1}}}, {}, {}, false},
  };
  struct Picture {
    const char* name;
    Kind kind;
    bool libpng_only;
    bool interlaced = false;
  };
  const Picture pictures[] = {
      {"RGB, fast reader", kKinds[1], false},
      {"RGB, libpng", kKinds[1], true},
      {"palette, fast reader", kKinds[6], false},
      {"16-bit RGB, fast reader", {"rgb16", 2, 16, 3}, false},
      {"interlaced grey and alpha, fast reader", {"grey_alpha8", 4, 8, 2}, false, true},
  };
  for (const Picture& picture : pictures) {
    for (const Case& c : cases) {
      std::vector<RawChunk> chunks =
          random_picture_chunks(picture.kind, 9, 7, false, 5, 6, picture.interlaced);
      const size_t idat = chunks.size() - 2;
      chunks[idat].data.insert(chunks[idat].data.end(), c.stream_tail.begin(), c.stream_tail.end());
      chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(idat) + 1, c.after.begin(),
                    c.after.end());
      chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(idat), c.before.begin(),
                    c.before.end());
      std::vector<uint8_t> png = fixtures::assemble_png(chunks);
      png.insert(png.end(), c.after_iend.begin(), c.after_iend.end());
      DecodeOptions options;
      Image image;
      std::string error;
      const bool accepted = picture.libpng_only
                                ? decode_png_memory_libpng(png, &image, &error, options)
                                : decode_png_memory(png, &image, &error, options);
      EXPECT_EQ(accepted, c.accepted) << picture.name << ", " << c.name << ": " << error;
    }
  }
}

// ISA-L takes its input a word ahead of decoding it: a byte after the end of the stream
// that it took in with the stream's last word is still seen, and refused as libpng refuses
// it. (Found by the differential fuzzer.)
TEST(FastDecode, SeesAByteAfterTheStreamThatTheInflaterTookIn) {
  const std::vector<uint8_t> png = fixtures::assemble_png({
      {"IHDR", fixtures::header_data(13, 11, 2, 3)},
      {"PLTE", {0x49, 0x4c, 0x81, 0x8b, 0x05, 0xe6, 0x32, 0x38, 0x43, 0x3f, 0x84, 0xf4}},
      {"IDAT", {0x78, 0x01, 0x63, 0xc8, 0x99, 0xbc, 0xf8, 0x00, 0x83, 0xe5, 0xfa, 0x3a, 0x06, 0x06,
                0x07, 0x21, 0x06, 0x28, 0xf0, 0x7c, 0xaf, 0x7f, 0x80, 0x21, 0x2e, 0x5e, 0x10, 0xc6,
                0x67, 0x10, 0x73, 0x60, 0xf8, 0x62, 0xb1, 0xb7, 0x81, 0x81, 0x75, 0xc9, 0x7c, 0x06,
                0x86, 0x1f, 0x4e, 0xb7, 0x1a, 0x00, 0x5e, 0xb2, 0x0d, 0xab, 0x85}},
      {"IEND", {}},
  });
  const Outcome referee = expect_same_as_libpng(png, "a byte after the stream");
  EXPECT_EQ(referee.error,
            "the picture data is damaged: its image data is longer than 13 x 11 pixels need");
}

// The caller's thread sees every row once, in order, whichever thread inflates or decodes
// the passes; a cancel or a sink that throws ends the decode without leaving the other
// thread behind.
TEST(FastDecode, DecodesOnASecondThreadWithoutChangingWhatTheCallerSees) {
  struct Picture {
    const char* name;
    Kind kind;
    bool interlaced;
  };
  const Picture pictures[] = {
      {"8-bit RGB", kKinds[1], false},
      {"16-bit RGB", {"rgb16", 2, 16, 3}, false},
      {"8-bit RGB, interlaced", kKinds[1], true},
  };
  for (const Picture& picture : pictures) {
    // About 1.9 MB of rows (3.8 MB at 16 bits).
    const std::vector<uint8_t> png = fixtures::assemble_png(
        random_picture_chunks(picture.kind, 700, 900, false, 11, 6, picture.interlaced));
    // The rows in the order they come: top to bottom, or pass by pass.
    std::vector<uint32_t> order;
    const uint32_t y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < (picture.interlaced ? 7 : 1); ++pass) {
      const uint32_t first = picture.interlaced ? y0[pass] : 0;
      const uint32_t step = picture.interlaced ? dy[pass] : 1;
      for (uint32_t y = first; y < 900; y += step) order.push_back(y);
    }
    Outcome reference;
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(std::string(picture.name) + (parallel ? ", two threads" : ", one thread"));
      DecodeOptions options;
      options.parallel_min_bytes = parallel ? 0 : std::numeric_limits<uint64_t>::max();
      RowSink sink;
      std::string error;
      ASSERT_TRUE(stream_png_memory(png, sink, &error, options)) << error;
      ASSERT_EQ(sink.rows, order);
      if (!parallel) reference.rgba = sink.rgba;
      EXPECT_TRUE(sink.rgba == reference.rgba);

      options.progress = [](uint64_t done, uint64_t) { return done < 256; };
      RowSink cancelled;
      EXPECT_FALSE(stream_png_memory(png, cancelled, &error, options));
      EXPECT_EQ(error, "cancelled");
      // Nothing after the cancel is handed on. One thread hands on every row before it;
      // with two, rows decoded but not yet handed on are dropped.
      if (parallel && !picture.interlaced) {
        EXPECT_LE(cancelled.rows.size(), 256u);
      } else {
        EXPECT_EQ(cancelled.rows.size(), 256u);
      }
      EXPECT_TRUE(std::equal(cancelled.rows.begin(), cancelled.rows.end(), order.begin()));

      struct ThrowingSink : RowSink {
        void pixels(const PixelRun& run) override {
          if (run.y == 500) throw std::bad_alloc();
          RowSink::pixels(run);
        }
      } throwing;
      options.progress = {};
      EXPECT_THROW(stream_png_memory(png, throwing, &error, options), std::bad_alloc);
    }
  }
}

}  // namespace
}  // namespace plantscatter
