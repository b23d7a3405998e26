// Studies read ahead by a pool of reading threads: blocks of records handed
// over through a small bounded queue per study, so that reading, unpacking
// and parsing the studies run beside each other and beside the statistics,
// on as many threads as the pool has, however many studies there are.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "scan/internal.h"

namespace ploverix::scan::detail {

// The pool's side of a study read ahead: fills one block when asked.
class PooledReader {
 public:
  virtual ~PooledReader() = default;
  // Reads the study's next block into its queue (never throws: an error is
  // kept for the consumer) and says whether another block is wanted now.
  virtual bool fillOne() = 0;
};

namespace {

constexpr std::size_t kBlocks = 3;  // blocks waiting at most, per study

}  // namespace

ReaderPool::ReaderPool(std::size_t threads) {
  for (std::size_t t = 0; t < std::max<std::size_t>(threads, 1); ++t) {
    threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
}

ReaderPool::~ReaderPool() {
  for (std::jthread& thread : threads_) thread.request_stop();
  {
    std::lock_guard lock(mutex_);
  }
  changed_.notify_all();
  threads_.clear();  // joins
}

void ReaderPool::schedule(PooledReader* reader) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(reader);
  }
  changed_.notify_all();
}

void ReaderPool::cancel(PooledReader* reader) {
  std::unique_lock lock(mutex_);
  // A thread reading it puts it back into the queue when it is done: wait
  // for that first.
  changed_.wait(lock, [&] { return std::find(active_.begin(), active_.end(), reader) == active_.end(); });
  queue_.erase(std::remove(queue_.begin(), queue_.end(), reader), queue_.end());
}

void ReaderPool::work(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || stop.stop_requested(); });
    if (stop.stop_requested()) return;
    PooledReader* reader = queue_.front();
    queue_.pop_front();
    active_.push_back(reader);
    lock.unlock();
    const bool again = reader->fillOne();
    lock.lock();
    active_.erase(std::find(active_.begin(), active_.end(), reader));
    // Back to the end of the queue: the studies take turns.
    if (again) queue_.push_back(reader);
    lock.unlock();
    changed_.notify_all();
    lock.lock();
  }
}

namespace {

class Prefetch : public ReadAhead, public PooledReader {
 public:
  // `pool`: blocks are read by its threads; nullptr: by next(), when the last
  // one is used up.
  Prefetch(std::unique_ptr<RecordSource> source, ReaderPool* pool, std::size_t block)
      : source_(std::move(source)), pool_(pool), block_(std::max<std::size_t>(block, 1)) {
    if (pool_) {
      scheduled_ = true;
      pool_->schedule(this);
    }
  }
  ~Prefetch() override {
    if (pool_) pool_->cancel(this);
  }

  const Record* next() override {
    if (position_ == current_.size()) {
      std::unique_lock lock(mutex_);
      if (!pool_ && ready_.empty() && !done_) {
        lock.unlock();
        fillOne();
        lock.lock();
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
      const bool ask = pool_ && !scheduled_ && !done_;
      scheduled_ = scheduled_ || ask;
      lock.unlock();
      if (ask) pool_->schedule(this);
    }
    return &current_[position_++];
  }

  void setEpoch(std::uint64_t epoch) override { epoch_ = epoch; }

  void release(std::uint64_t epoch) override {
    if (retired_.empty() || retired_.front().epoch >= epoch) return;
    // Spent blocks go back to the reader: their records' strings keep their
    // room, and no block is allocated (and zeroed) anew.
    std::lock_guard lock(mutex_);
    while (!retired_.empty() && retired_.front().epoch < epoch) {
      spare_.push_back(std::move(retired_.front().block));
      retired_.pop_front();
    }
  }

  // Known once the reading is done (after next() returned nullptr).
  std::size_t notInMap() const override {
    std::lock_guard lock(mutex_);
    return done_ ? source_->notInMap() : 0;
  }

  // One block into the queue; whether the pool should read another now.
  // Only one thread at a time runs it for a study (the pool's `scheduled_`
  // turn, or the consumer's own without a pool).
  bool fillOne() override {
    std::vector<Record> block = spareBlock();
    bool more = false;
    std::exception_ptr error;
    try {
      more = fillBlock(block);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (!block.empty() && !error) ready_.push_back(std::move(block));
    if (error) error_ = error;
    done_ = !more || error;
    scheduled_ = !done_ && ready_.size() < kBlocks;
    changed_.notify_all();
    return scheduled_;
  }

 private:
  // Fills `block` with the next records (fewer at the end of the source);
  // false when the source has ended. Records of one marker in a row become
  // the first with its `repeats`: a block's last record is held back for the
  // next block (`carried_`) while the records after it may repeat its marker.
  bool fillBlock(std::vector<Record>& block) {
    block.resize(block_);
    std::size_t n = 0;
    bool more = true;
    if (carrying_) swap(block[n++], carried_);
    for (; n < block_; ++n) {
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

  std::vector<Record> spareBlock() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<Record> block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }

  std::unique_ptr<RecordSource> source_;
  ReaderPool* const pool_;
  const std::size_t block_;  // records per block
  Record carried_;  // the reader's
  bool carrying_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<Record>> ready_;
  std::vector<std::vector<Record>> spare_;  // blocks read out, for the reader to fill again
  bool scheduled_ = false;  // the pool is to read (or is reading) a block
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
};

}  // namespace

std::unique_ptr<ReadAhead> readAhead(std::unique_ptr<RecordSource> source, ReaderPool* pool, std::size_t block) {
  return std::make_unique<Prefetch>(std::move(source), pool, block);
}

}  // namespace ploverix::scan::detail
