// Writes the fuzzers' seed corpus: a PNG of every kind the format allows (from the test
// fixtures) plus a few damaged ones, count texts, export inputs and argument lists.
//
//   make_fuzz_corpus fuzz/corpus
//
// The output is committed; run this again only when the fixtures change.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "png/big_endian.h"
#include "png/png_fixtures.h"

namespace {

namespace fs = std::filesystem;
using plantscatter::fixtures::ColourType;

bool write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool write(const fs::path& file, const std::vector<uint8_t>& bytes) {
  return write(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A 4 x 4 RGB picture whose image data inflates to far more than its rows need.
std::vector<uint8_t> excess_data_png() {
  namespace fx = plantscatter::fixtures;
  // Begins from a valid 4 x 4 RGB fixture picture (seed 9) and swaps its image data for a longer
  // stream, keeping every chunk around it.
  std::vector<uint8_t> png =
      fx::write_png(fx::random_picture(ColourType::kRgb, 8, 4, 4, false, false, 9));
  // Four rows of one filter byte plus four pixels of three bytes make 4 * (1 + 12) = 52 bytes, and
  // 4096 more zero bytes follow, so the stream inflates to 4148 bytes where 52 are needed.
  std::vector<uint8_t> raw(4 * (1 + 4 * 3) + 4096, 0);
  // compressBound gives room for the worst case; compress2 then lowers packed_size to the length
  // it actually produced, which is the length used below.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
  // A chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so end is the first byte
  // after the IDAT chunk.
  const size_t idat = fx::find_chunk(png, "IDAT");
  const size_t end = idat + 12 + fx::chunk_length(png, idat);
  // Keeps everything up to the IDAT chunk's type field, then overwrites its length field with the
  // new stream's size.
  std::vector<uint8_t> out(png.begin(), png.begin() + static_cast<ptrdiff_t>(idat) + 8);
  plantscatter::write_be32(out.data() + idat, static_cast<uint32_t>(packed_size));
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed_size));
  // Four placeholder bytes where the chunk's CRC goes; update_crc is called on the chunk at idat
  // once the rest of the file is appended.
  out.resize(out.size() + 4);
  out.insert(out.end(), png.begin() + static_cast<ptrdiff_t>(end), png.end());
  fx::update_crc(out, idat);
  return out;
}

// An argument list as the harness reads it: words separated by NUL bytes.
std::string words(std::initializer_list<std::string_view> list) {
  // A NUL goes only between words, so {"a", "bc"} becomes the four bytes a, NUL, b, c, with no NUL
  // at the end.
  std::string joined;
  for (std::string_view word : list) {
    if (!joined.empty()) joined += '\0';
    joined += word;
  }
  return joined;
}

// An export input as the harness reads it: the map path first (a backslash doubled, a
// backslash and another character to end it), then bytes the numbers are taken from.
std::string export_input(std::string_view path, uint8_t fill) {
  // A backslash in the path is doubled, so "C:\maps" is written as "C:\\maps"; the single
  // backslash and "e" after the loop then mark where the path stops.
  std::string bytes;
  for (char c : path) {
    bytes += c;
    if (c == '\\') bytes += '\\';
  }
  bytes += "\\e";
  // The 96 number bytes step by 37 from fill, wrapping past 255, so each input file gets different
  // numbers: fill 11 gives 11, 48, 85 and so on.
  for (int i = 0; i < 96; ++i) bytes += static_cast<char>(fill + i * 37);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fx = plantscatter::fixtures;
  // Exactly one argument, the corpus folder, is taken; anything else ends with exit code 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
    return 2;
  }
  const fs::path root = argv[1];
  bool ok = true;

  const fs::path png = root / "png_decode";
  for (const fx::NamedPicture& named : fx::every_kind()) {
    ok = ok && write(png / (named.name + ".png"), fx::write_png(named.picture));
  }
  // Interlaced pictures so small that some of their passes are empty.
  const uint32_t tiny_sizes[][2] = {{1, 1}, {2, 3}, {3, 1}, {1, 6}, {5, 2}};
  for (const auto& size : tiny_sizes) {
    const std::string name =
        "tiny_interlaced_" + std::to_string(size[0]) + "x" + std::to_string(size[1]);
    ok = ok && write(png / (name + ".png"),
                     fx::write_png(fx::random_picture(ColourType::kRgb, 8, size[0], size[1], true,
                                                      false, size[0] * 7 + size[1])));
    ok = ok && write(png / (name + "_palette.png"),
                     fx::write_png(fx::random_picture(ColourType::kPalette, 2, size[0], size[1],
                                                      true, true, size[0] * 5 + size[1])));
  }
  // The header of the first fixture claims 100000 x 100000 pixels while its image data stays that
  // of the small picture.
  std::vector<uint8_t> huge = fx::write_png(fx::every_kind().front().picture);
  fx::set_header_size(huge, 100000, 100000);
  ok = ok && write(png / "forged_header.png", huge);
  ok = ok && write(png / "excess_image_data.png", excess_data_png());

  // The differential harness: every kind of picture, interlaced or not, as the fixtures
  // write it and as random filtered rows (every filter type on every kind of pixel), plus
  // image data split over chunks and chunks after it.
  const fs::path differential = root / "png_differential";
  for (const fx::NamedPicture& named : fx::every_kind()) {
    ok = ok && write(differential / (named.name + ".png"), fx::write_png(named.picture));
  }
  // colour_type holds the PNG code (0 grey, 2 RGB, 3 palette, 6 RGBA) and samples the number of
  // samples per pixel.
  struct Kind {
    const char* name;
    int colour_type, depth, samples;
  };
  const Kind kinds[] = {{"grey8", 0, 8, 1},    {"rgb8", 2, 8, 3},     {"rgba8", 6, 8, 4},
                        {"palette1", 3, 1, 1}, {"palette2", 3, 2, 1}, {"palette4", 3, 4, 1},
                        {"palette8", 3, 8, 1}};
  uint32_t seed = 0;
  for (const Kind& kind : kinds) {
    for (bool transparency : {false, true}) {
      const uint32_t width = 21, height = 9;
      std::vector<fx::RawChunk> chunks = {
          {"IHDR", fx::header_data(width, height, kind.depth, kind.colour_type)}};
      // A palette gets 1 << depth entries of three bytes each, so palette2 has 4 entries, 12
      // bytes.
      if (kind.colour_type == 3) {
        std::vector<uint8_t> palette;
        for (int i = 0; i < (1 << kind.depth); ++i) {
          palette.push_back(static_cast<uint8_t>(i));
          palette.push_back(static_cast<uint8_t>(i * 5));
          palette.push_back(static_cast<uint8_t>(255 - i));
        }
        chunks.push_back({"PLTE", palette});
      }
      // The tRNS data differs by colour type: one 16-bit grey value, three 16-bit RGB values, or
      // one alpha byte for each of the first three palette entries. PNG allows no tRNS with an
      // alpha channel, so RGBA skips its transparent variant.
      if (transparency) {
        if (kind.colour_type == 0) chunks.push_back({"tRNS", {0, 7}});
        if (kind.colour_type == 2) chunks.push_back({"tRNS", {0, 1, 0, 2, 0, 3}});
        if (kind.colour_type == 3) chunks.push_back({"tRNS", {0, 100, 200}});
        if (kind.colour_type == 6) continue;
      }
      // Bytes per row, rounded up to whole bytes: palette1 needs (21 * 1 + 7) / 8 = 3, and rgb8
      // needs (21 * 24 + 7) / 8 = 63.
      const size_t row_bytes = (size_t{width} * static_cast<size_t>(kind.samples * kind.depth) + 7) / 8;
      const std::vector<uint8_t> stream =
          fx::zlib_compress(fx::random_filtered_rows(row_bytes, height, ++seed));
      const std::string name = std::string("filtered_") + kind.name + (transparency ? "_trns" : "");
      std::vector<fx::RawChunk> whole = chunks;
      whole.push_back({"IDAT", stream});
      whole.push_back({"IEND", {}});
      ok = ok && write(differential / (name + ".png"), fx::assemble_png(whole));
      // Only plain rgb8 gets the split form: the stream cut after 3 bytes, empty IDAT chunks, and
      // a tEXt chunk between the IDAT chunks.
      if (kind.colour_type == 2 && !transparency) {
        std::vector<fx::RawChunk> split = chunks;
        split.push_back({"IDAT", {stream.begin(), stream.begin() + 3}});
        split.push_back({"IDAT", {}});
        split.push_back({"IDAT", {stream.begin() + 3, stream.end()}});
        split.push_back({"tEXt", {'k', 0, 'v'}});
        split.push_back({"IDAT", {}});
        split.push_back({"IEND", {}});
        ok = ok && write(differential / (name + "_split.png"), fx::assemble_png(split));
      }
    }
  }

  const fs::path count = root / "count_text";
  const std::string_view texts[] = {
      "0",
      "40",
      "007",
      "12 5",
      "-3",
      "+3",
      "$1F",
      "%101",
      "  \t42",
      "18446744073709551616",
      "$FFFFFFFFFFFFFFFF",
      "1\n2\n3\n4\n5\n6\n7\n8\n9\n10",
  };
  // n numbers the files text0, text1 and so on, and is reset for each later group.
  int n = 0;
  for (std::string_view text : texts)
    ok = ok && write(count / ("text" + std::to_string(n++)), text);

  const fs::path exports = root / "export_writer";
  const std::string_view paths[] = {
      "C:\\maps\\forest.png", "/maps/a.b.png", "/karten/wald\xc3\xa9.png",
      "/maps/say \"hi\".png", "/maps/.png",    "/maps/a\n#declare x = 1;\n.png",
  };
  n = 0;
  for (std::string_view path : paths) {
    ok = ok && write(exports / ("input" + std::to_string(n)),
                     export_input(path, static_cast<uint8_t>(n * 11)));
    ++n;
  }

  const fs::path cli = root / "cli_args";
  const std::string lines[] = {
      words({"map.png", "--count", "1=40", "-c", "7=25", "--seed", "5"}),
      words({"map.png", "--count=2=3", "--output=out.inc", "--marked-map", "m.png", "-q"}),
      words({"map.png", "-c", "3=-2", "--max-pixels", "1000"}),
      words({"--help"}),
      words({"--", "-odd.png", "-c", "10=1"}),
      words({"a.png", "b.png"}),
      words({"m.png", "--seed", "18446744073709551616"}),
      words({"m.png", "-c", "1=1", "--pov-version", "3.7"}),
      words({"m.png", "-c", "1=1", "--pov-version=3.8"}),
  };
  n = 0;
  for (const std::string& line : lines)
    ok = ok && write(cli / ("args" + std::to_string(n++)), line);

  // Since every write is joined with ok &&, no file is written after the first failure; the tool
  // then reports the folder and exits with 1.
  if (!ok) {
    std::fprintf(stderr, "make_fuzz_corpus: cannot write under %s\n", root.string().c_str());
    return 1;
  }
  return 0;
}
