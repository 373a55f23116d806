#pragma once
// Changes sent to an outside service that a program lets finish before it ends or replaces
// itself: a token refresh (EVE SSO's answer spends the stored refresh token, so it must be saved)
// and a write to ESI (it changes the game: a waypoint, a window, an invite, a contact). Each is
// counted while it runs; once the program begins to end, none starts, and those under way are
// waited for.
#include <chrono>

namespace kestrin::core {

enum class ChangeKind { token_refresh, esi_write };

// The longest a change under way takes once sent: a token refresh's time limits (65 s), beyond a
// write's time-out (ESI_TIMEOUT, 30 s).
inline constexpr std::chrono::seconds CHANGE_TIME_LIMIT{65};

// Counts a change in; false (nothing counted) while changes are closed.
bool change_starts(ChangeKind kind);
// Counts one out that change_starts counted in.
void change_ended(ChangeKind kind);

// Counts a change in for the scope, when changes are open.
class ChangeUnderWay {
 public:
  explicit ChangeUnderWay(ChangeKind kind) : kind_(kind), started_(change_starts(kind)) {}
  ~ChangeUnderWay() {
    if (started_) change_ended(kind_);
  }
  ChangeUnderWay(const ChangeUnderWay&) = delete;
  ChangeUnderWay& operator=(const ChangeUnderWay&) = delete;
  bool started() const { return started_; }

 private:
  ChangeKind kind_;
  bool started_;
};

struct ChangesUnderWay {
  int token_refreshes = 0;
  int esi_writes = 0;
  int total() const { return token_refreshes + esi_writes; }
};

// Those under way now.
ChangesUnderWay changes_under_way();
// For a program about to end: no change starts from now on (a token refresh gets "The program
// is closing; ...", a write is not sent). Those under way.
ChangesUnderWay close_changes();
// Waits up to `limit` until no change of this process is under way; whether none is.
bool wait_for_changes(std::chrono::milliseconds limit);
// close_changes, then those under way are waited for (each ends within CHANGE_TIME_LIMIT), so
// that what EVE SSO and ESI answered is kept. Whether they all ended.
bool finish_changes();

// No change starts while one lives, for a program about to replace itself; once the last ends
// they start again, unless the program has begun to end meanwhile.
class ChangesClosed {
 public:
  ChangesClosed();
  ~ChangesClosed();
  ChangesClosed(const ChangesClosed&) = delete;
  ChangesClosed& operator=(const ChangesClosed&) = delete;
};

}  // namespace kestrin::core
