// The proxy settings: the variables libcurl reads, taken once, and the requests that follow
// that copy instead of the environment of the moment.
#include "core/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/http.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

ProxySettings read_from(const std::map<std::string, std::string>& vars) {
  return read_proxy_settings([&](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Proxy, TheVariablesLibcurlReadsAndTheProxyOfEachAddress) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string http, https;  // the proxy for http://h/ and https://h/
  };
  const Case cases[] = {
      {{}, "", ""},
      {{{"http_proxy", "http://p:1"}}, "http://p:1", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "", ""},  // never read, as libcurl never reads it
      {{{"https_proxy", "http://s:1"}, {"HTTPS_PROXY", "http://S:1"}}, "", "http://s:1"},
      {{{"HTTPS_PROXY", "http://S:1"}}, "", "http://S:1"},
      {{{"all_proxy", "socks5://a:1"}, {"ALL_PROXY", "socks5://A:1"}}, "socks5://a:1", "socks5://a:1"},
      {{{"ALL_PROXY", "socks5://A:1"}, {"https_proxy", "http://s:1"}}, "socks5://A:1", "http://s:1"},
      // An empty value is there: no proxy for that scheme, and no falling back.
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://S:1"}, {"all_proxy", "socks5://a:1"}}, "socks5://a:1", ""},
  };
  for (const auto& c : cases) {
    const auto s = read_from(c.vars);
    EXPECT_EQ(proxy_for(s, "http://h/x"), c.http) << c.vars.size();
    EXPECT_EQ(proxy_for(s, "HTTPS://h/x"), c.https) << c.vars.size();
  }
  EXPECT_EQ(read_from({{"NO_PROXY", "a"}, {"no_proxy", "b"}}).no_proxy, "b");
  EXPECT_EQ(read_from({{"NO_PROXY", "a"}}).no_proxy, "a");
}

// A proxy set in the environment after start-up (another thread's setenv, in the program) is
// not read by a request: requests go as the start-up copy says.
TEST(Proxy, ARequestNeverReadsTheEnvironmentOfTheMoment) {
  ASSERT_FALSE(proxy_settings().http) << "this test runs without an http_proxy at start-up";
  test::FakeServer proxy, target;
  target.on("GET", "/x", test::FakeReply::text("direct"));
  test::ScopedEnv set_later("http_proxy", proxy.url());
  test::ScopedEnv all_later("ALL_PROXY", proxy.url());
  test::ScopedEnv no_proxy_later("no_proxy", "");
  HttpRequest req;
  req.url = target.url() + "/x";
  auto r = http_send(req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "direct");
  EXPECT_EQ(proxy.total(), 0);
  EXPECT_EQ(target.total(), 1);
}

}  // namespace
}  // namespace kestrin::core
