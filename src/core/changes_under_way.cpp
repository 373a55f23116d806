/*
 * Counts the running changes by kind under one mutex and refuses new ones while the process is
 * ending or a ChangesClosed lives. change_starts checks and counts under a single lock, so once
 * close_changes returns, no change can start uncounted. wait_for_changes then sleeps until
 * change_ended brings the total to zero.
 */
#include "core/changes_under_way.hpp"

#include <condition_variable>
#include <mutex>

namespace kestrin::core {

namespace {

// Never destroyed: a detached refresh may still count itself out while the program exits.
struct Changes {
  std::mutex mutex;
  std::condition_variable ended;
  ChangesUnderWay running;
  bool ending = false;
  // A count rather than a flag, so overlapping ChangesClosed objects keep changes closed until the
  // last one goes.
  int held_closed = 0;
}& CHANGES = *new Changes;

// The reference points into shared state, so the mutex must be held while it is used.
int& count_of(ChangesUnderWay& c, ChangeKind kind) {
  return kind == ChangeKind::token_refresh ? c.token_refreshes : c.esi_writes;
}

}  // namespace

bool change_starts(ChangeKind kind) {
  std::lock_guard guard(CHANGES.mutex);
  if (CHANGES.ending || CHANGES.held_closed > 0) return false;
  ++count_of(CHANGES.running, kind);
  return true;
}

void change_ended(ChangeKind kind) {
  {
    std::lock_guard guard(CHANGES.mutex);
    --count_of(CHANGES.running, kind);
  }
  CHANGES.ended.notify_all();
}

ChangesUnderWay changes_under_way() {
  std::lock_guard guard(CHANGES.mutex);
  return CHANGES.running;
}

ChangesUnderWay close_changes() {
  std::lock_guard guard(CHANGES.mutex);
  CHANGES.ending = true;
  return CHANGES.running;
}

bool wait_for_changes(std::chrono::milliseconds limit) {
  std::unique_lock lock(CHANGES.mutex);
  return CHANGES.ended.wait_for(lock, limit, [] { return CHANGES.running.total() == 0; });
}

bool finish_changes() {
  (void)close_changes();
  return wait_for_changes(CHANGE_TIME_LIMIT);
}

ChangesClosed::ChangesClosed() {
  std::lock_guard guard(CHANGES.mutex);
  ++CHANGES.held_closed;
}

ChangesClosed::~ChangesClosed() {
  std::lock_guard guard(CHANGES.mutex);
  --CHANGES.held_closed;
}

}  // namespace kestrin::core
