// A study read ahead on a thread of its own: blocks of records handed over
// through a small bounded queue, so that reading, unpacking and parsing the
// studies run beside each other and beside the statistics.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "scan/internal.h"

namespace ploverix::scan::detail {

namespace {

constexpr std::size_t kBlock = 2048;  // records per block
constexpr std::size_t kBlocks = 3;    // blocks waiting at most

class Prefetch : public ReadAhead {
 public:
  // `threaded`: blocks are read on a thread of this object's own; otherwise
  // by next(), when the last one is used up.
  Prefetch(std::unique_ptr<RecordSource> source, bool threaded) : source_(std::move(source)), threaded_(threaded) {
    if (threaded_) thread_ = std::jthread([this](std::stop_token stop) { produce(stop); });
  }
  ~Prefetch() override {
    if (!threaded_) return;
    thread_.request_stop();
    {
      std::lock_guard lock(mutex_);
    }
    changed_.notify_all();
    thread_.join();
  }

  const Record* next() override {
    if (position_ == current_.size()) {
      std::unique_lock lock(mutex_);
      if (!threaded_ && ready_.empty() && !done_) {
        lock.unlock();
        std::vector<Record> block = spareBlock();
        done_ = !fillBlock(block);
        lock.lock();
        if (!block.empty()) ready_.push_back(std::move(block));
      }
      changed_.wait(lock, [this] { return !ready_.empty() || done_; });
      if (ready_.empty()) {
        if (error_) std::rethrow_exception(error_);
        return nullptr;
      }
      // The spent block is kept while the consumer may still point into it.
      if (!current_.empty()) retired_.push_back(Retired{epoch_, std::move(current_)});
      current_ = std::move(ready_.front());
      ready_.pop_front();
      position_ = 0;
      lock.unlock();
      changed_.notify_all();
    }
    return &current_[position_++];
  }

  void setEpoch(std::uint64_t epoch) override { epoch_ = epoch; }

  void release(std::uint64_t epoch) override {
    if (retired_.empty() || retired_.front().epoch >= epoch) return;
    // Spent blocks go back to the reader: their records' strings keep their
    // room, and no block is allocated (and zeroed) anew.
    {
      std::lock_guard lock(mutex_);
      while (!retired_.empty() && retired_.front().epoch < epoch) {
        spare_.push_back(std::move(retired_.front().block));
        retired_.pop_front();
      }
    }
  }

  // Known once the reading is done (after next() returned nullptr).
  std::size_t notInMap() const override {
    std::lock_guard lock(mutex_);
    return done_ ? source_->notInMap() : 0;
  }

 private:
  // Fills `block` with the next records (fewer at the end of the source);
  // false when the source has ended. Records of one marker in a row become
  // the first with its `repeats`: a block's last record is held back for the
  // next block (`carried_`) while the records after it may repeat its marker.
  bool fillBlock(std::vector<Record>& block) {
    block.resize(kBlock);
    std::size_t n = 0;
    bool more = true;
    if (carrying_) swap(block[n++], carried_);
    for (; n < kBlock; ++n) {
      block[n].repeats = 0;
      if (!(more = source_->next(block[n]))) break;
      // A repeat of the marker before it is counted there, its slot read again.
      while (n > 0 && compareMarkers(block[n], block[n - 1]) == 0) {
        ++block[n - 1].repeats;
        if (!(more = source_->next(block[n]))) break;
      }
      if (!more) break;
    }
    carrying_ = more && n > 0;
    if (carrying_) swap(carried_, block[--n]);
    block.resize(n);
    return more;
  }

  void produce(std::stop_token stop) {
    try {
      bool more = true;
      while (more && !stop.stop_requested()) {
        std::vector<Record> block = spareBlock();
        more = fillBlock(block);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < kBlocks || stop.stop_requested(); });
        if (!block.empty()) ready_.push_back(std::move(block));
        lock.unlock();
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }

  std::vector<Record> spareBlock() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<Record> block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }

  std::unique_ptr<RecordSource> source_;
  const bool threaded_;
  Record carried_;  // the reader's
  bool carrying_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<Record>> ready_;
  std::vector<std::vector<Record>> spare_;  // blocks read out, for the reader to fill again
  bool done_ = false;
  std::exception_ptr error_;
  // The consumer's side.
  struct Retired {
    std::uint64_t epoch;  // the consumer's epoch when the block's last record was handed out
    std::vector<Record> block;
  };
  std::deque<Retired> retired_;
  std::uint64_t epoch_ = 0;
  std::vector<Record> current_;
  std::size_t position_ = 0;
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<ReadAhead> readAhead(std::unique_ptr<RecordSource> source, bool threaded) {
  return std::make_unique<Prefetch>(std::move(source), threaded);
}

}  // namespace ploverix::scan::detail
