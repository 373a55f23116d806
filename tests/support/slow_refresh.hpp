#pragma once
// A program home for tests of a program that ends while a token refresh is under way: the main
// pilot Ann (id 100) holds a spent access token, EVE SSO rotates refresh tokens (a spent one is
// refused with invalid_grant) and answers a refresh only after a delay, and ESI serves her wallet.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_server.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {

class SlowRefreshHome {
 public:
  explicit SlowRefreshHome(std::chrono::milliseconds delay);

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path pid_file() const { return home() / "data" / "server.pid"; }
  // The programs' environment: this home, the fakes (every other service at a closed port), a
  // contact, the client id the fresh token names, and a free dashboard port.
  const std::map<std::string, std::optional<std::string>>& env() const { return env_; }
  int port() const { return port_; }

  // Waits until EVE SSO has the refresh request (and no other).
  bool refresh_sent();
  // Asks the dashboard on port() for Ann's page, which needs her token, on a thread of its own;
  // `address` is the one `kestrin serve` prints (its session token opens the page).
  std::thread ask_for_a_page(const std::string& address);
  // Checks that what SSO answered was saved: the next `kestrin get` reads ESI with SSO's new
  // access token, and no spent refresh token was ever sent.
  void expect_saved();

 private:
  TempDir dir_{"slow-refresh"};
  FakeServer sso_, esi_;
  const SsoSigner key_;
  std::string fresh_;
  std::map<std::string, std::optional<std::string>> env_;
  int port_ = 0;
};

}  // namespace kestrin::test
