// The files an interrupt removes: a list that grows by atomic pushes and is
// never shrunk (a forgotten entry is reused), so that an interrupt handler
// can walk it without a lock while other threads add to it.
#include <atomic>
#include <new>

#include "platform/platform.h"

namespace ploverix::platform {

struct RemovalTicket {
  std::atomic<const char*> path{nullptr};
  RemovalTicket* next = nullptr;
};

namespace {

std::atomic<RemovalTicket*> tickets{nullptr};

void removeAndExit(Interrupt interrupt) noexcept {
  for (RemovalTicket* ticket = tickets.load(); ticket != nullptr; ticket = ticket->next) {
    if (const char* path = ticket->path.exchange(nullptr)) removeFileNow(path);
  }
  exitNow(exitStatusFor(interrupt));
}

}  // namespace

RemovalTicket* removeOnInterrupt(const char* path) noexcept {
  for (RemovalTicket* ticket = tickets.load(); ticket != nullptr; ticket = ticket->next) {
    const char* none = nullptr;
    if (ticket->path.compare_exchange_strong(none, path)) return ticket;
  }
  auto* ticket = new (std::nothrow) RemovalTicket;
  if (ticket == nullptr) return nullptr;
  ticket->path.store(path);
  ticket->next = tickets.load();
  while (!tickets.compare_exchange_weak(ticket->next, ticket)) {
  }
  return ticket;
}

void keepOnInterrupt(RemovalTicket* ticket) noexcept {
  if (ticket != nullptr) ticket->path.store(nullptr);
}

void removeFilesOnInterrupt() noexcept { installInterruptHandlers(removeAndExit); }

}  // namespace ploverix::platform
