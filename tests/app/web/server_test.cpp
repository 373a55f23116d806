// The session token, the port setting, the pid file and the whole `kestrin serve` program.
#include "app/web/server.hpp"
#include "app/web/session.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/config.hpp"
#include "support/dashboard.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

TEST(SessionToken, MadeOnceAsLowerHex) {
  const std::string& a = app::SESSION_TOKEN();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  EXPECT_EQ(&a, &app::SESSION_TOKEN());
  EXPECT_EQ(app::SESSION_TOKEN(), a);
  EXPECT_EQ(app::session_token_from(std::unexpected(std::string("no entropy"))), "");
  std::vector<std::uint8_t> bytes(32, 0);
  bytes[0] = 0x0f;
  bytes[31] = 0xa0;
  EXPECT_EQ(app::session_token_from(bytes), "0f" + std::string(60, '0') + "a0");
  std::string out = "x";
  const std::uint8_t some[] = {0x00, 0x09, 0xff};
  app::hex_encode(some, out);
  EXPECT_EQ(out, "x0009ff");
}

TEST(DashboardPort, ReadFromTheEnvironmentEveryTime) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t want;
  } cases[] = {
      {std::nullopt, 8770}, {"", 8770},        {"abc", 8770},  {" 8771", 8770}, {"8771 ", 8770}, {"-1", 8770},
      {"70000", 8770},      {"+", 8770},       {"-", 8770},    {"8771", 8771},  {"+8771", 8771}, {"08771", 8771},
      {"0", 0},             {"65535", 65535},  {"65536", 8770}, {"++1", 8770},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VARNHOLT_PORT", c.value);
    EXPECT_EQ(app::dashboard_port(), c.want) << c.value.value_or("(unset)");
  }
}

TEST(PidFile, RewrittenWhole) {
  const auto path = core::config().data_dir / "server.pid";
  write_file(path, "123456789012");
  ASSERT_TRUE(app::write_pid_file());
  EXPECT_EQ(read_file(path), std::to_string(::getpid()));
}

TEST(KestrinServe, ServesTheDashboardToABrowser) {
  TempDir home;
  const int port = free_port();
  const std::map<std::string, std::optional<std::string>> env = {
      {"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::to_string(port)}};
  SpawnedProgram serve({kestrin_bin(), "serve", "ignored-argument"}, env);
  const std::string out = serve.read_stdout_lines(2);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m,
                                std::regex("^Open this address in your browser:\nhttp://127\\.0\\.0\\.1:" +
                                           std::to_string(port) + "/\\?k=([0-9a-f]{64})\n$")))
      << out;
  const std::string token = m[1];
  ASSERT_TRUE(wait_for_health(port));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  auto request = [&](const std::string& target, const std::string& extra = "") {
    return raw_request(port, "GET " + target + " HTTP/1.1\r\n" + host + extra + "Connection: close\r\n\r\n");
  };

  auto health = request("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  for (const char* h : {"x-frame-options", "content-security-policy", "x-content-type-options", "referrer-policy"}) {
    EXPECT_TRUE(health.header(h)) << h;
  }

  auto redirect = request("/?k=" + token, "Sec-Fetch-Site: none\r\n");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("location"), "/");
  auto cookie = redirect.header("set-cookie");
  ASSERT_TRUE(cookie);
  EXPECT_EQ(*cookie, "kestrin_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");

  auto page = request("/mining", "Cookie: " + cookie->substr(0, cookie->find(';')) + "\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.body.starts_with("<!doctype html>"));
  EXPECT_NE(page.body.find("<a href=\"&#x2f;mining\" class=\"on\" data-tip=\"Mining\""), std::string::npos);
  EXPECT_NE(page.body.find("<footer class=\"statusbar\">"), std::string::npos);
  EXPECT_NE(page.body.find("</html>"), std::string::npos);
  EXPECT_EQ(request("/mining").status, 403);

  // The pid file names the running server only once it owns the port.
  const auto pid_path = home.path() / "data" / "server.pid";
  EXPECT_EQ(read_file(pid_path), std::to_string(serve.pid()));

  // A second server on the same port fails and leaves the running server's pid file alone.
  auto second = run_program({kestrin_bin()}, env, "", 30);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(second.out.starts_with("Open this address in your browser:\nhttp://127.0.0.1:")) << second.out;
  EXPECT_TRUE(second.err.starts_with("Varnholt server failed: Address already in use")) << second.err;
  EXPECT_EQ(read_file(pid_path), std::to_string(serve.pid()));
}

TEST(KestrinCommandLine, UnknownCommands) {
  for (const char* bad : {"SERVE", ""}) {
    auto r = run_program({kestrin_bin(), bad});
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_EQ(r.err, std::string("Unknown command '") + bad + "'.\nCommands: serve, stop, chars, scopes, jobs, screens, status, login, set, get, sde\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace kestrin::test
