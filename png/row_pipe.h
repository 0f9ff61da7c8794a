// Hands pixel runs from a decoding thread to the caller's thread in large batches, with a
// fixed number of batches in flight so that memory stays bounded. Internal to png/.
#ifndef PLANTSCATTER_PNG_ROW_PIPE_H_
#define PLANTSCATTER_PNG_ROW_PIPE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "png/png_decode.h"

namespace plantscatter::decode_detail {

class RowPipe final : public PixelSink {
 public:
  RowPipe();

  // The decoding side. Once the reading side has stopped, runs are dropped.
  void begin(uint32_t width, uint32_t height, int channels) override;
  void pixels(const PixelRun& run) override;
  // Called once decoding has ended, successfully or not.
  void close();

  // The reading side: hands everything to `sink` until the pipe is closed and empty, calling
  // `after_run` after each run; returning false from it stops the pipe. False when stopped.
  template <typename AfterRun>
  bool drain(PixelSink& sink, AfterRun&& after_run);
  // Makes the decoding side drop whatever comes and never wait again.
  void stop();
  bool stopped() const;
  // True when a batch could not grow for want of memory (the pipe then stops).
  bool out_of_memory() const;

 private:
  static constexpr int kBatches = 4;
  static constexpr size_t kBatchBytes = size_t{1} << 20;
  struct Batch {
    bool has_begin = false;
    uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<std::pair<PixelRun, size_t>> runs;
    std::vector<uint8_t> bytes;
  };

  std::unique_ptr<Batch> take_free();
  void flush();
  std::unique_ptr<Batch> take_full();
  void give_back(std::unique_ptr<Batch> batch);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> free_;
  std::unique_ptr<Batch> filling_;
  bool closed_ = false;
  bool stopped_ = false;
  bool out_of_memory_ = false;
};

template <typename AfterRun>
bool RowPipe::drain(PixelSink& sink, AfterRun&& after_run) {
  while (std::unique_ptr<Batch> batch = take_full()) {
    bool go_on = true;
    if (batch->has_begin) sink.begin(batch->width, batch->height, batch->channels);
    for (const auto& [run, offset] : batch->runs) {
      PixelRun r = run;
      r.pixels = batch->bytes.data() + offset;
      sink.pixels(r);
      if (!after_run()) {
        go_on = false;
        break;
      }
    }
    give_back(std::move(batch));
    if (!go_on) {
      stop();
      return false;
    }
  }
  return true;
}

}  // namespace plantscatter::decode_detail

#endif  // PLANTSCATTER_PNG_ROW_PIPE_H_
