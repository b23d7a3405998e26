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
  explicit Prefetch(std::unique_ptr<RecordSource> source) : source_(std::move(source)) {
    thread_ = std::jthread([this](std::stop_token stop) { produce(stop); });
  }
  ~Prefetch() override {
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

  // Known once the thread is done (after next() returned nullptr).
  std::size_t notInMap() const override {
    std::lock_guard lock(mutex_);
    return done_ ? source_->notInMap() : 0;
  }

 private:
  void produce(std::stop_token stop) {
    try {
      bool more = true;
      while (more && !stop.stop_requested()) {
        std::vector<Record> block = spareBlock();
        block.resize(kBlock);
        std::size_t n = 0;
        while (n < kBlock && (more = source_->next(block[n]))) ++n;
        block.resize(n);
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

std::unique_ptr<ReadAhead> readAhead(std::unique_ptr<RecordSource> source) {
  return std::make_unique<Prefetch>(std::move(source));
}

}  // namespace ploverix::scan::detail
