#pragma once
// Puts ESI's error-limit hold in place, as ESI's own answer does: one answer says the error budget
// is nearly spent (3 left, reset in 50 s), so every request of the process is held for 51 s.
#include "fakes/fake_server.hpp"

namespace kestrin::test {

// Answers "/status" on the fake ESI with the nearly spent budget and reads it once (under a
// short deadline, so the test doesn't sleep the wait); false when that read failed. The hold
// lasts until core::forget_esi_error_limit_wait.
bool hold_esi_requests(FakeServer& esi);

}  // namespace kestrin::test
