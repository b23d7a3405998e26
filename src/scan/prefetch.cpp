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

class Prefetch : public RecordSource {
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

  bool next(Record& record) override {
    Record* next = nextInPlace();
    if (next) swap(record, *next);
    return next != nullptr;
  }

  Record* nextInPlace() override {
    if (position_ == current_.size()) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !ready_.empty() || done_; });
      if (ready_.empty()) {
        if (error_) std::rethrow_exception(error_);
        return nullptr;
      }
      // The spent block goes back to the reader: its records' strings keep
      // their room, and no block is allocated (and zeroed) anew.
      if (!current_.empty()) spare_.push_back(std::move(current_));
      current_ = std::move(ready_.front());
      ready_.pop_front();
      position_ = 0;
      lock.unlock();
      changed_.notify_all();
    }
    return &current_[position_++];
  }

  // Known once the thread is done (after next() returned false).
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
  std::vector<Record> current_;
  std::size_t position_ = 0;
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<RecordSource> readAhead(std::unique_ptr<RecordSource> source) {
  return std::make_unique<Prefetch>(std::move(source));
}

}  // namespace ploverix::scan::detail
