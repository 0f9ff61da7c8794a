/*
 * Pixel runs cross from the decoding thread to the reading thread in batches, each run's bytes
 * copied into the batch being filled. A full batch moves to the `full_` queue and the decoder
 * waits for a free one, so no more than `kBatches` batches ever exist. `drain` takes full batches
 * in order, replays them to its sink and gives them back. `stop`, or running out of memory, wakes
 * every waiter and leaves `filling_` null, so later runs are dropped.
 */
#include "png/row_pipe.h"

#include <new>

namespace plantscatter::decode_detail {

RowPipe::RowPipe() {
  for (int i = 0; i < kBatches; ++i) free_.push_back(std::make_unique<Batch>());
  filling_ = take_free();
}

void RowPipe::begin(uint32_t width, uint32_t height, int channels) {
  filling_->has_begin = true;
  filling_->width = width;
  filling_->height = height;
  filling_->channels = channels;
}

void RowPipe::pixels(const PixelRun& run) {
  if (!filling_) return;  // stopped
  const size_t bytes = static_cast<size_t>(run.count) * static_cast<size_t>(run.channels);
  // A batch with no runs yet takes a run of any size, so a single 2 MiB run still fits even though
  // `kBatchBytes` is 1 MiB.
  if (!filling_->runs.empty() && filling_->bytes.size() + bytes > kBatchBytes) {
    flush();
    if (!filling_) return;
  }
  PixelRun copy = run;
  // Only the run's offset into `bytes` is kept; `drain` rebuilds the pointer from it.
  copy.pixels = nullptr;
  try {
    filling_->runs.push_back({copy, filling_->bytes.size()});
    filling_->bytes.insert(filling_->bytes.end(), run.pixels, run.pixels + bytes);
  } catch (const std::bad_alloc&) {
    filling_.reset();
    std::lock_guard lock(mutex_);
    out_of_memory_ = true;
    stopped_ = true;
    changed_.notify_all();
  }
}

bool RowPipe::out_of_memory() const {
  std::lock_guard lock(mutex_);
  return out_of_memory_;
}

void RowPipe::close() {
  // A batch holding only a `begin` is flushed too, so the sink still learns the size of an image
  // that has no runs.
  if (filling_ && (!filling_->runs.empty() || filling_->has_begin)) flush();
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void RowPipe::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

bool RowPipe::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::unique_ptr<RowPipe::Batch> RowPipe::take_free() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !free_.empty() || stopped_; });
  if (stopped_) return nullptr;
  std::unique_ptr<Batch> batch = std::move(free_.back());
  free_.pop_back();
  return batch;
}

void RowPipe::flush() {
  {
    std::lock_guard lock(mutex_);
    full_.push_back(std::move(filling_));
    changed_.notify_all();
  }
  filling_ = take_free();
}

std::unique_ptr<RowPipe::Batch> RowPipe::take_full() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !full_.empty() || closed_; });
  // After closing, the queued batches are still handed out; null only once the pipe is closed and
  // empty.
  if (full_.empty()) return nullptr;
  std::unique_ptr<Batch> batch = std::move(full_.front());
  full_.pop_front();
  return batch;
}

void RowPipe::give_back(std::unique_ptr<Batch> batch) {
  batch->has_begin = false;
  batch->runs.clear();
  batch->bytes.clear();
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(batch));
  changed_.notify_all();
}

}  // namespace plantscatter::decode_detail
