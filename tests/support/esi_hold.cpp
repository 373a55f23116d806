/*
 * Serves a nearly spent error budget from the fake server and fetches it once through the public
 * client, so the hold comes from the client's own handling.
 */
#include "support/esi_hold.hpp"

#include <chrono>
#include <memory>

#include "core/esi/esi.hpp"

namespace kestrin::test {

bool hold_esi_requests(FakeServer& esi) {
  esi.on("GET", "/status",
         FakeReply::json("{}").header("X-ESI-Error-Limit-Remain", "3").header("X-ESI-Error-Limit-Reset", "50"));
  auto hurried = core::public_esi_client();
  if (!hurried) return false;
  hurried->deadline = std::make_shared<core::EsiDeadline>(std::chrono::milliseconds(1000));
  return core::esi_get(*hurried, "/status").has_value();
}

}  // namespace kestrin::test
