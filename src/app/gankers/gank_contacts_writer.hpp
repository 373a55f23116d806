#pragma once
// The gank contacts writer: puts the gankers of the list into every watching pilot's in-game
// contacts (red for two or more ganks, orange for one), moves their standings with the list
// and removes the contacts it set that dropped off, never touching a contact it didn't set.
#include <mutex>
#include <string>

namespace kestrin::app {

// Held for a whole run, so runs never overlap; a second run waits.
inline std::mutex GANK_APPLY_LOCK;

struct ContactsOutcome {
  std::string message;
  bool failed = false;
};

// One run over every stored pilot. quiet runs raise no toast. Failed when there are notes and
// nothing was added, changed or removed, when the character store or the stored state can't
// be read (then nothing is written in game or stored), or when the state can't be stored at
// the end. A contact is recorded in the state before the request that sets it.
ContactsOutcome apply_gank_contacts(bool quiet);

// Body of a detached thread: a quiet run whose outcome is dropped.
void gank_contacts_thread();

}  // namespace kestrin::app
