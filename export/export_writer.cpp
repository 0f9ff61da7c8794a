#include "export/export_writer.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "export/code_page.h"
#include "export/export_paths.h"
#include "export/number_format.h"
#include "export/viewer_scene.h"
#include "output/output_file.h"
#include "plants/plant_types.h"
#include "plants/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace plantscatter {

namespace {

// Rows are formatted in blocks of this many: about 1 MiB of text each, a size that keeps
// the sink's calls few and large.
constexpr size_t kRowsPerBlock = 4096;

// More than the longest six lines one row can take, 359 bytes in the 3.7 form: up to 58
// bytes before each value (the longest array name and a row number of 20 digits), values of
// up to 31 bytes (a position of two 10-digit numbers), and the line ends.
constexpr size_t kMaxRowBytes = 384;

// Room for a row number's digits (at most 20) in fixed-size copies; a block's text has
// this much room beyond its rows for the last copy.
constexpr size_t kRowNumberRoom = 24;

// Below this many plants a second thread costs more than it saves.
constexpr size_t kParallelFromPlants = 8192;

constexpr int kRotationMin = 0;
constexpr int kRotationMax = 360;
constexpr int kScaleMin = 80;
constexpr int kScaleMax = 120;

// Rotation and scale come from small integer ranges, so their texts are made once.
struct ValueTexts {
  struct Text {
    char bytes[8];
    uint8_t size;
  };
  Text rotation[kRotationMax - kRotationMin + 1];
  Text scale[kScaleMax - kScaleMin + 1];

  ValueTexts() {
    for (int k = kRotationMin; k <= kRotationMax; ++k) {
      Text& t = rotation[k - kRotationMin];
      t.size = static_cast<uint8_t>(format_fixed(t.bytes, static_cast<float>(k), 2) - t.bytes);
    }
    for (int k = kScaleMin; k <= kScaleMax; ++k) {
      Text& t = scale[k - kScaleMin];
      const float value = static_cast<float>(k) / 100.0f;
      t.size = static_cast<uint8_t>(format_fixed(t.bytes, value, 4) - t.bytes);
    }
  }
};

const ValueTexts& value_texts() {
  static const ValueTexts texts;
  return texts;
}

// The random values of one row, as offsets from the bottom of their ranges.
struct RowDraws {
  uint16_t rotation;
  uint8_t scale;
};

// How a row's five values are named: each line starts with the text before the row number,
// the number, and the text after it.
struct RowNames {
  std::string_view before[5];
  std::string_view after[5];
};

// One two-dimensional mixed array, `array_plants [i][k]`.
constexpr RowNames kRowNames38 = {
    {"#declare array_plants [", "#declare array_plants [", "#declare array_plants [",
     "#declare array_plants [", "#declare array_plants ["},
    {"][0] = ", "][1] = ", "][2] = ", "][3] = ", "][4] = "},
};

// Five arrays of one type each, for parsers without mixed arrays.
constexpr RowNames kRowNames37 = {
    {"#declare array_plants_id [", "#declare array_plants_position [",
     "#declare array_plants_rotation [", "#declare array_plants_scale [",
     "#declare array_plants_normalized ["},
    {"] = ", "] = ", "] = ", "] = ", "] = "},
};

inline char* append(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The names are template arguments so that their lengths are constants and their copies
// compile to a few moves, as the literal text did before there were two forms.
// Copies a fixed kRoom bytes from `from` and advances by `size` (at most kRoom): a copy of a
// constant size compiles to a few moves where one of a varying size calls memcpy. Both
// sides need kRoom bytes of room; what lies beyond `size` is overwritten next.
template <size_t kRoom>
inline char* append_padded(char* out, const char* from, size_t size) {
  std::memcpy(out, from, kRoom);
  return out + size;
}

// A row number's digits, with room for append_padded(). Counting up in its text is cheaper
// than formatting each number anew.
struct RowNumber {
  char digits[kRowNumberRoom];
  size_t size;

  void increment() {
    size_t i = size;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i > 0) {
      ++digits[i - 1];
      return;
    }
    std::memmove(digits + 1, digits, size++);
    digits[0] = '1';
  }
};

template <const RowNames& kNames, int kColumn>
inline char* append_row_start(char* out, const RowNumber& number) {
  out = append(out, kNames.before[kColumn]);
  out = append_padded<kRowNumberRoom>(out, number.digits, number.size);
  return append(out, kNames.after[kColumn]);
}

// The texts of one coordinate, made once for every column or row of the map when many
// plants share them: the whole number of the position line and the normalized value. 16
// bytes, so that the tables of a large map stay in the processor's cache.
struct AxisText {
  char normalized[8];  // "d.dddddd": the values lie in [0, 1]
  char whole[7];       // up to 7 digits: the tables are made for maps this small only
  uint8_t whole_size;
};

struct AxisTexts {
  std::vector<AxisText> x;  // by column: x, and x / width
  std::vector<AxisText> y;  // by row: height - y, and 1 - y / height
};

// Made only when the plants outnumber the map's columns and rows several times over, and
// the tables stay small (8 MiB at most).
constexpr uint64_t kAxisTextsPerPlant = 4;
constexpr uint64_t kMaxAxisTexts = uint64_t{1} << 19;

// Quotients in double, then rounded once to single precision for printing.
inline float normalized_x(uint32_t x, double width) {
  return static_cast<float>(x / width);
}
inline float normalized_y(uint32_t y, double height) {
  return static_cast<float>(1.0 - y / height);
}

// Sets `text` from a whole number and a normalized value; false if they do not fit.
bool set_axis_text(AxisText* text, int64_t whole, float normalized) {
  char buffer[32];
  if (format_fixed(buffer, normalized, 6) - buffer != sizeof text->normalized) return false;
  std::memcpy(text->normalized, buffer, sizeof text->normalized);
  const size_t size = static_cast<size_t>(format_int(buffer, whole) - buffer);
  if (size > sizeof text->whole) return false;
  std::memcpy(text->whole, buffer, sizeof text->whole);
  text->whole_size = static_cast<uint8_t>(size);
  return true;
}

std::unique_ptr<AxisTexts> make_axis_texts(uint32_t width, uint32_t height, size_t plants) {
  const uint64_t entries = uint64_t{width} + height;
  if (entries > kMaxAxisTexts || entries * kAxisTextsPerPlant > plants) return nullptr;
  auto texts = std::make_unique<AxisTexts>();
  texts->x.resize(width);
  texts->y.resize(height);
  for (uint32_t x = 0; x < width; ++x) {
    if (!set_axis_text(&texts->x[x], x, normalized_x(x, width))) return nullptr;
  }
  for (uint32_t y = 0; y < height; ++y) {
    if (!set_axis_text(&texts->y[y], int64_t{height} - int64_t{y}, normalized_y(y, height))) {
      return nullptr;
    }
  }
  return texts;
}

// Asks for the texts of a plant a few rows ahead, whose place in the tables is random.
inline void prefetch_axis_texts(const AxisTexts& axes, const PlantRecord& plant) {
#if defined(__GNUC__)
  __builtin_prefetch(&axes.x[plant.x]);
  __builtin_prefetch(&axes.y[plant.y]);
#else
  (void)axes;
  (void)plant;
#endif
}

struct RowFormat {
  uint32_t width;
  uint32_t height;
  PovVersion version;
  const AxisTexts* axes;  // null: every number formatted where it stands
};

inline char* append_whole(char* out, const AxisText& text) {
  std::memcpy(out, text.whole, 8);  // with whole_size: one move of 8 bytes
  return out + text.whole_size;
}

inline char* append_normalized(char* out, const AxisText& text) {
  std::memcpy(out, text.normalized, sizeof text.normalized);
  return out + sizeof text.normalized;
}

// The six lines of each of `rows`, numbered from `first_number`, with their pre-drawn
// values; the coordinates from the format's axis texts where it has them. A pure function
// of its arguments, so blocks can be formatted on any thread.
template <const RowNames& kNames>
char* format_named_rows(const RowFormat& format, std::span<const PlantRecord> rows,
                        uint64_t first_number, const RowDraws* draws, char* out) {
  const ValueTexts& texts = value_texts();
  const AxisTexts* axes = format.axes;
  const double width = format.width;
  const double height = format.height;
  RowNumber number_text{};
  number_text.size = static_cast<size_t>(
      format_int(number_text.digits, static_cast<int64_t>(first_number)) - number_text.digits);
  constexpr size_t kPrefetchAhead = 8;
  for (size_t i = 0; i < rows.size(); ++i) {
    const PlantRecord& plant = rows[i];
    if (axes && i + kPrefetchAhead < rows.size()) {
      prefetch_axis_texts(*axes, rows[i + kPrefetchAhead]);
    }
    out = append_row_start<kNames, 0>(out, number_text);
    out = format_int(out, plant.type_id);
    out = append(out, " ;\r\n");

    const AxisText* x_text = axes ? &axes->x[plant.x] : nullptr;
    const AxisText* y_text = axes ? &axes->y[plant.y] : nullptr;
    out = append_row_start<kNames, 1>(out, number_text);
    *out++ = '<';
    out = x_text ? append_whole(out, *x_text) : format_int(out, plant.x);
    out = append(out, ", 0, ");
    out = y_text ? append_whole(out, *y_text)
                 : format_int(out, int64_t{format.height} - int64_t{plant.y});
    out = append(out, "> ;\r\n");

    const ValueTexts::Text& rotation = texts.rotation[draws->rotation];
    out = append_row_start<kNames, 2>(out, number_text);
    out = append_padded<sizeof rotation.bytes>(out, rotation.bytes, rotation.size);
    out = append(out, " ;\r\n");

    const ValueTexts::Text& scale = texts.scale[draws->scale];
    out = append_row_start<kNames, 3>(out, number_text);
    out = append_padded<sizeof scale.bytes>(out, scale.bytes, scale.size);
    out = append(out, " ;\r\n");

    out = append_row_start<kNames, 4>(out, number_text);
    *out++ = '<';
    out = x_text ? append_normalized(out, *x_text)
                 : format_fixed(out, normalized_x(plant.x, width), 6);
    out = append(out, ", 0, ");
    out = y_text ? append_normalized(out, *y_text)
                 : format_fixed(out, normalized_y(plant.y, height), 6);
    out = append(out, "> ;\r\n\r\n");

    number_text.increment();
    ++draws;
  }
  return out;
}

char* format_rows(const RowFormat& format, std::span<const PlantRecord> rows, uint64_t first_number,
                  const RowDraws* draws, char* out) {
  if (format.version == PovVersion::k37) {
    return format_named_rows<kRowNames37>(format, rows, first_number, draws, out);
  }
  return format_named_rows<kRowNames38>(format, rows, first_number, draws, out);
}

void draw_values(Random& rng, RowDraws* draws, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    draws[i].rotation = static_cast<uint16_t>(rng.in_range(kRotationMin, kRotationMax));
    draws[i].scale = static_cast<uint8_t>(rng.in_range(kScaleMin, kScaleMax) - kScaleMin);
  }
}

// One block of rows in the ring: its draws and, once formatted, its text.
struct Block {
  std::vector<RowDraws> draws;
  std::unique_ptr<char[]> text;
  size_t size = 0;
  size_t ready = 0;  // 1 + the number of the block whose text this holds; 0 for none yet
};

// Formats the plant rows on one or two threads of its own while the calling thread hands
// the finished blocks to the sink, so that the thread that writes never formats: writing
// into the page cache costs about as much as formatting, and the two then overlap fully.
// The threads take the blocks in order; the one taking a block draws its random values
// there and then (a lock orders the draws), so the draws stay one stream in plant order.
class RowPipeline {
 public:
  RowPipeline(const RowFormat& format, std::span<const PlantRecord> plants, Random& rng,
              std::vector<Block>& ring)
      : format_(format),
        plants_(plants),
        rng_(rng),
        ring_(ring),
        block_count_((plants.size() + kRowsPerBlock - 1) / kRowsPerBlock) {}

  ~RowPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    slot_free_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Starts up to `count` threads; returns how many were started (none when the system has
  // no thread to give).
  int start(int count) {
    for (int i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return static_cast<int>(threads_.size());
  }

  size_t rows_in(size_t number) const {
    return std::min(kRowsPerBlock, plants_.size() - number * kRowsPerBlock);
  }

  void format_block(size_t number, Block* block) const {
    const size_t first = number * kRowsPerBlock;
    const size_t count = rows_in(number);
    char* end = format_rows(format_, plants_.subspan(first, count), first + 1, block->draws.data(),
                            block->text.get());
    block->size = static_cast<size_t>(end - block->text.get());
    assert(block->size <= count * kMaxRowBytes);
  }

  // Waits for block `number` and returns its text, valid until release() is called.
  std::string_view wait(size_t number) {
    Block& block = ring_[number % ring_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    formatted_.wait(lock, [&] { return block.ready == number + 1; });
    return std::string_view(block.text.get(), block.size);
  }

  // Block `number`, the last one waited for, has been written: its place takes a later one.
  void release(size_t number) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ = number + 1;
    }
    slot_free_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      size_t number;
      {
        // Held while the block is taken and drawn, so the next block is drawn after it.
        std::lock_guard<std::mutex> draw_lock(draw_mutex_);
        {
          std::unique_lock<std::mutex> lock(mutex_);
          slot_free_.wait(lock, [this] {
            return stopping_ || next_ >= block_count_ || next_ < written_ + ring_.size();
          });
          if (stopping_ || next_ >= block_count_) return;
          number = next_++;
        }
        Block& block = ring_[number % ring_.size()];
        draw_values(rng_, block.draws.data(), rows_in(number));
      }
      Block& block = ring_[number % ring_.size()];
      format_block(number, &block);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        block.ready = number + 1;
      }
      formatted_.notify_all();
    }
  }

  const RowFormat format_;
  const std::span<const PlantRecord> plants_;
  Random& rng_;
  std::vector<Block>& ring_;
  const size_t block_count_;
  std::mutex draw_mutex_;
  std::mutex mutex_;  // guards what follows and every block's `ready`
  std::condition_variable slot_free_;
  std::condition_variable formatted_;
  size_t next_ = 0;     // the next block to draw and format
  size_t written_ = 0;  // blocks handed to the sink
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Threads that format besides the calling thread: none for a few blocks, where starting
// one costs more than it saves, and no more than leave the writing thread a core of its
// own. One formatting thread keeps up with the writes (formatting runs at about twice the
// speed of writing into the page cache); a second one on a machine of two cores only takes
// turns with the writer.
int choose_threads(int requested, size_t plant_count) {
  const unsigned cores = std::thread::hardware_concurrency();
  const int spare = cores > 2 ? static_cast<int>(cores) - 1 : 1;
  if (requested >= 1) return std::min({requested, 2, spare});
  if (plant_count <= kParallelFromPlants || cores == 1) return 0;
  return std::min(2, spare);
}

// The plant rows in blocks. Each plant's rotation, then its scale, is drawn in plant order.
// With formatting threads the calling thread only writes; without, it draws, formats and
// writes each block in turn.
bool write_rows(const ExportInput& input, Random& rng, ExportSink& sink, std::string* error) {
  const std::span<const PlantRecord> plants = input.plants;
  const size_t block_count = (plants.size() + kRowsPerBlock - 1) / kRowsPerBlock;
  if (block_count == 0) return true;
  const std::unique_ptr<AxisTexts> axes = make_axis_texts(input.width, input.height, plants.size());
  const RowFormat format{input.width, input.height, input.pov_version, axes.get()};
  const int threads = block_count > 1 ? choose_threads(input.format_threads, plants.size()) : 0;

  // With threads: a block being written, one being formatted by each thread, and the rest
  // ready ahead, which smooths out uneven writes.
  const size_t ring_size = std::min<size_t>(threads > 0 ? 6 : 1, block_count);
  std::vector<Block> ring(ring_size);
  for (Block& block : ring) {
    block.draws.resize(kRowsPerBlock);
    // Not cleared: only the pages the text fills are ever touched.
    block.text =
        std::make_unique_for_overwrite<char[]>(kRowsPerBlock * kMaxRowBytes + kRowNumberRoom);
  }

  RowPipeline pipeline(format, plants, rng, ring);  // declared after `ring`: stops before it goes
  if (threads > 0 && pipeline.start(threads) > 0) {
    for (size_t b = 0; b < block_count; ++b) {
      if (!sink.write(pipeline.wait(b), error)) return false;
      pipeline.release(b);
    }
    return true;
  }
  // No thread wanted or none to be had: the same bytes from this thread alone.
  Block& block = ring[0];
  for (size_t b = 0; b < block_count; ++b) {
    draw_values(rng, block.draws.data(), pipeline.rows_in(b));
    pipeline.format_block(b, &block);
    if (!sink.write(std::string_view(block.text.get(), block.size), error)) return false;
  }
  return true;
}

bool check_plants(const ExportInput& input, std::string* error) {
  for (size_t i = 0; i < input.plants.size(); ++i) {
    const PlantRecord& plant = input.plants[i];
    if (plant.type_id < 1 || plant.type_id > kPlantTypeCount) {
      *error = "plant " + std::to_string(i + 1) + " has type " + std::to_string(plant.type_id) +
               "; types are 1 to " + std::to_string(kPlantTypeCount);
      return false;
    }
    if (plant.x >= input.width || plant.y >= input.height) {
      *error = "plant " + std::to_string(i + 1) + " at (" + std::to_string(plant.x) + ", " +
               std::to_string(plant.y) + ") lies outside the " + std::to_string(input.width) +
               " x " + std::to_string(input.height) + " map";
      return false;
    }
  }
  return true;
}

// The header comments and the declarations that describe the map: lines 1 to 21 of the 3.8
// form; the 3.7 form declares five arrays where the 3.8 form declares one.
std::string header_lines(const ExportInput& input) {
  const ExportPaths paths = derive_export_paths(input.map_path);
  // The map is named by its file name as it is, not the base name plus a lower-case ".png":
  // on a case-sensitive file system "MAP.PNG" must stay "MAP.PNG" for the scene to find it.
  const std::string map_text = paths.scene_folder + paths.file_name;
  std::string quoted;
  for (char c : map_text) {
    if (c == '"') quoted += '\\';  // a bare quote would end the scene's string
    quoted += c;
  }
  const std::string width = int_text(input.width);
  const std::string height = int_text(input.height);
  const int64_t count = static_cast<int64_t>(input.plants.size());

  std::string text;
  text += "// pixel map data  v.06 - velbrin 07.21.26 \r\n";
  text += "// plant image: " + map_text + "    " + width + " x " + height + "\r\n";
  text +=
      "// scale array x & z to fix topo scale:  10 unit topo with a 2000 px plant map = "
      "10/2000 or 0.005\r\n";
  text += "\r\n";
  if (input.pov_version == PovVersion::k37) {
    text += "//    array_plants_id[#n] = plant ID\r\n";
    text += "//    array_plants_position[#n] = position\r\n";
    text += "//    array_plants_rotation[#n] = rnd rotation\r\n";
    text += "//    array_plants_scale[#n] = rnd scale\r\n";
    text += "//    array_plants_normalized[#n] = x,y positions normalized from 0-1\r\n";
  } else {
    text += "//    array_name[#n][0] = plant ID\r\n";
    text += "//    array_name[#n][1] = position\r\n";
    text += "//    array_name[#n][2] = rnd rotation \r\n";
    text += "//    array_name[#n][3] = rnd scale \r\n";
    text += "//    array_name[#n][4] = x,y positions normalized from 0-1 \r\n";
  }
  text += "\r\n";
  text += "#declare plant_map = \"" + quoted + "\"\r\n";
  text += "#declare plant_count = " + int_text(count) + " ;\r\n";
  text += "#declare plant_map_scale = <" + width + ", 1, " + height + "> ; \r\n";
  if (input.viewer_scene) {
    text += "#declare topo_scale = <10,1,10> ; //  change to fit project topo size \r\n";
  } else {
    // A scene sets its terrain's size before the include; this is only the fallback.
    text += "#ifndef (topo_scale)  // declare topo_scale before including this file\r\n";
    text += "  #declare topo_scale = <10,1,10> ;\r\n";
    text += "#end\r\n";
  }
  text +=
      "#declare scale_factor = < topo_scale.x/plant_map_scale.x, 1, "
      "topo_scale.z/plant_map_scale.z > ;\r\n";
  text += "#declare norm = <0,0,0>;\r\n";
  text += "#declare trace_height = 100 ;\r\n";
  text += "#declare plant_types = 10 ;      // hardcoded in read plant map\r\n";
  text += "\r\n";
  const std::string rows = int_text(count + 1);
  if (input.pov_version == PovVersion::k37) {
    // Row i of every array belongs to plant i.
    text += "#declare array_plants_id = array [" + rows + "] ;\r\n";
    text += "#declare array_plants_position = array [" + rows + "] ;\r\n";
    text += "#declare array_plants_rotation = array [" + rows + "] ;\r\n";
    text += "#declare array_plants_scale = array [" + rows + "] ;\r\n";
    text += "#declare array_plants_normalized = array [" + rows + "] ;\r\n";
  } else {
    text += "#declare array_plants = array mixed [" + rows + "][5]  ;\r\n";
  }
  text += "\r\n";
#ifdef _WIN32
  text = ansi_from_utf8(text);
#endif
  return text;
}

// Passes the file's bytes on to an output file.
class OutputSink final : public ExportSink {
 public:
  explicit OutputSink(OutputFile* file) : file_(file) {}
  bool write(std::string_view bytes, std::string* error) override {
    return file_->write(bytes, error);
  }

 private:
  OutputFile* file_;
};

}  // namespace

bool check_map_path(std::string_view map_path, std::string* error) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(map_path.data());
  const size_t size = map_path.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x20 || lead == 0x7f) {
      *error = "the map path holds a control character (byte " + std::to_string(lead) +
               "), which cannot be written into the export";
      return false;
    }
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Multi-byte sequences: the shortest form only, no surrogates, nothing above U+10FFFF.
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      length = 0;
    }
    bool valid = length != 0 && i + length <= size && bytes[i + 1] >= low && bytes[i + 1] <= high;
    for (size_t k = 2; valid && k < length; ++k) {
      valid = (bytes[i + k] & 0xc0) == 0x80;
    }
    if (!valid) {
      *error = "the map path is not valid UTF-8 text";
      return false;
    }
    i += length;
  }
  return true;
}

bool write_export(const ExportInput& input, Random& rng, ExportSink& sink, std::string* error) {
  if (!check_map_path(input.map_path, error)) return false;
  if (!check_plants(input, error)) return false;
  try {
#ifdef _WIN32
    std::string usable;
    if (!map_path_for_code_page(input.map_path, &usable, error)) return false;
    ExportInput named = input;
    named.map_path = usable;
    if (!sink.write(header_lines(named), error)) return false;
#else
    if (!sink.write(header_lines(input), error)) return false;
#endif
    if (!write_rows(input, rng, sink, error)) return false;
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to write the export";
    return false;
  }
  // The rows end with an empty line, which ends the scene form too. The scene already ends
  // with a line end; one more leaves the file ending in an empty line.
  if (!input.viewer_scene) return true;
  return sink.write(viewer_scene(input.pov_version), error) && sink.write("\r\n", error);
}

bool check_local_map_path(std::string_view map_path, std::string* error) {
  if (!check_map_path(map_path, error)) return false;
#ifdef _WIN32
  std::string usable;
  if (!map_path_for_code_page(map_path, &usable, error)) return false;
#else
  if (map_path.find('\\') != std::string_view::npos) {
    *error = std::string(map_path) +
             ": the map's path holds a backslash, which the export would read as a folder "
             "separator: rename the map or its folder";
    return false;
  }
#endif
  return true;
}

bool write_export_output(const ExportInput& input, Random& rng, const OutputTarget& target,
                         std::string* error) {
  if (!check_map_path(input.map_path, error) || !check_plants(input, error)) return false;
#ifdef _WIN32
  std::string usable;
  if (!map_path_for_code_page(input.map_path, &usable, error)) return false;
#endif
  // Whatever name leads to it (a link, a hard link), the map is never replaced.
  const FileIdentity map = file_identity(path_from_utf8(input.map_path));
  if (map.known && target.identity == map) {
    *error = "refusing to write the export to " + utf8_from_path(target.shown) +
             ": it is the map itself, which would be lost";
    return false;
  }
  OutputFile file;
  if (!file.open(target, error)) return false;
  OutputSink sink(&file);
  return write_export(input, rng, sink, error) && file.commit(error);
}

bool write_export_file(const ExportInput& input, Random& rng, const std::filesystem::path& path,
                       std::string* error) {
  OutputTarget target;
  return resolve_output(path, &target, error) && write_export_output(input, rng, target, error);
}

}  // namespace plantscatter
