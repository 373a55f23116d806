// The reads the HTTP client tells of as answered: good answers to GETs of the services of the
// endpoint table, each named as the texts name its service, with the path after its base.
#include "core/answered_reads.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

TEST(AnsweredReads, OnlyGoodAnswersToReadsOfTheTablesServicesAreToldWhileWanted) {
  test::FakeServer site;
  site.on("GET", "/prefix/characters/1/wallet/journal", test::FakeReply::json("[]"));
  site.on("GET", "/prefix/not-modified", test::FakeReply::json("", 304));
  site.on("GET", "/prefix/down", test::FakeReply::json("{}", 503));
  site.on("POST", "/prefix/ui/autopilot/waypoint", test::FakeReply::json("", 204));
  test::ScopedEndpoints endpoints{{{"esi", site.url() + "/prefix"}}};
  std::mutex mutex;
  std::vector<std::string> told;
  set_answered_read_listener([&](std::string_view service, std::string_view what) {
    std::lock_guard lock(mutex);
    told.push_back(std::string(service) + " " + std::string(what));
  });
  auto send = [&](const std::string& method, const std::string& url) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    (void)http_send(request);
  };
  const std::string esi = site.url() + "/prefix";

  send("GET", esi + "/characters/1/wallet/journal");  // not wanted yet
  want_answered_reads(true);
  send("GET", esi + "/characters/1/wallet/journal?page=2");
  send("GET", esi + "/not-modified");
  send("GET", esi + "/down");
  send("POST", esi + "/ui/autopilot/waypoint");
  send("GET", site.url() + "/elsewhere");      // outside the table's bases
  send("GET", test::closed_port_url() + "/");  // no answer
  want_answered_reads(false);
  set_answered_read_listener(nullptr);

  EXPECT_EQ(told, (std::vector<std::string>{"ESI /characters/1/wallet/journal", "ESI /not-modified"}));
}

}  // namespace
}  // namespace kestrin::core
