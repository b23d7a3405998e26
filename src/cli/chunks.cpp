// Work cut into chunks, run on threads when it is large enough.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/internal.h"

namespace ploverix::cli {

std::size_t chunkCount(std::size_t items, std::size_t bytes) {
  // Below about a megabyte of input (or of counts) the whole job takes a few
  // milliseconds: less than starting threads costs.
  constexpr std::size_t kSmallJob = std::size_t{1} << 20;
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  if (bytes < kSmallJob || items < 2) return 1;
  return std::min({processors, items, std::size_t{8}});
}

// A chunk that throws (out of memory on its thread, say) records what it
// threw; the first chunk's error, in chunk order, is thrown again once every
// thread has been joined, so that no exception leaves a thread and none
// passes a joinable one.
void forEachChunk(std::size_t chunks, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> errors(chunks);
  const auto guarded = [&work, &errors](std::size_t c) {
    try {
      work(c);
    } catch (...) {
      errors[c] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(chunks);
  for (std::size_t c = 1; c < chunks; ++c) {
    try {
      threads.emplace_back(guarded, c);
    } catch (...) {
      guarded(c);  // no thread to be had: the chunk runs here
    }
  }
  if (chunks > 0) guarded(0);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace ploverix::cli
