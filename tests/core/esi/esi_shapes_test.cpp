// The kinds of the ESI answer members this program reads: a member present with another kind is
// an error naming it, a missing one is no error, through the client and the page readers.
#include "core/esi/esi_shapes.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using nlohmann::json;

TEST(EsiShapes, PathsMatchTheirPatterns) {
  // "{}" takes one segment of digits, so "me" and an empty segment fail, and "*" takes a segment
  // with letters too. A trailing "/" is ignored, but an extra or a missing segment is a mismatch.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/characters/{}/skills", "/characters/2112000001/skills", true},
      {"/characters/{}/skills", "/characters/2112000001/skills/", true},
      {"/characters/{}/skills", "/characters/me/skills", false},
      {"/characters/{}/skills", "/characters//skills", false},
      {"/characters/{}/skills", "/characters/1/skills/extra", false},
      {"/characters/{}/skills", "/characters/1", false},
      {"/characters/{}", "/characters/1", true},
      {"/status", "/status/", true},
      {"/status", "/statuses", false},
      {"/killmails/{}/*", "/killmails/10/ab12", true},
      {"/killmails/{}/*", "/killmails/10", false},
  };
  for (const auto& [pattern, path, want] : cases) EXPECT_EQ(esi_path_matches(pattern, path), want) << path;
  // Every pattern of the table is one its own form matches.
  for (const auto& shape : esi_shapes()) {
    std::string path(shape.pattern);
    for (auto at = path.find("{}"); at != std::string::npos; at = path.find("{}")) path.replace(at, 2, "7");
    for (auto at = path.find('*'); at != std::string::npos; at = path.find('*')) path.replace(at, 1, "ab12");
    EXPECT_TRUE(esi_path_matches(shape.pattern, path)) << shape.pattern;
  }
}

TEST(EsiShapes, AMemberOfAnotherKindIsNamedAndAMissingOneIsNot) {
  struct Case {
    const char* method;
    const char* path;
    const char* answer;
    // Without a value the answer is accepted; otherwise this is the whole text of the problem.
    std::optional<std::string> problem;
  };
  // Positions count from 0, so "skills[1].skill_id" is the second skill. One problem is reported
  // for an answer: in the first row "server_version" is wrong too, but only "players" is named.
  // 1.5e3 equals 1500 and is still refused, because it is written as a fraction, while
  // 18446744073709551615 (2^64 - 1) passes as an integer. A whole number is fine where any number
  // will do, as in the price 12. An object in place of the order list passes, whereas a string in
  // place of the wallet's number doesn't.
  const Case cases[] = {
      {"GET", "/status", R"({"players":"many","server_version":7})",
       R"(the answer's "players" is a string, not an integer)"},
      {"GET", "/status", R"({"players":1.5e3})",
       R"(the answer's "players" is a number with a fraction, not an integer)"},
      {"GET", "/status", R"({"players":null})", R"(the answer's "players" is null, not an integer)"},
      {"GET", "/status", R"({"players":5,"server_version":7})",
       R"(the answer's "server_version" is an integer, not a string)"},
      {"GET", "/status", R"({"server_version":"2.1"})", std::nullopt},
      {"GET", "/status", R"({"players":18446744073709551615})", std::nullopt},
      {"GET", "/characters/1/skills", R"({"skills":[{"skill_id":1},{"skill_id":"2"}]})",
       R"(the answer's "skills[1].skill_id" is a string, not an integer)"},
      {"GET", "/characters/1/skills", R"({"skills":"none"})", R"(the answer's "skills" is a string, not an array)"},
      {"GET", "/characters/1/skills", R"({"total_sp":5,"skills":[]})", std::nullopt},
      {"GET", "/characters/1/wallet", R"("12.5")", "the answer is a string, not a number"},
      {"GET", "/characters/1/wallet", "12", std::nullopt},
      {"GET", "/characters/1/orders", R"([{"price":12,"is_buy_order":false},{"price":"1"}])",
       R"(the answer's "[1].price" is a string, not a number)"},
      {"GET", "/characters/1/orders", R"([{"is_buy_order":1}])",
       R"(the answer's "[0].is_buy_order" is an integer, not true or false)"},
      {"GET", "/characters/1/orders", "[5]", R"(the answer's "[0]" is an integer, not an object)"},
      {"GET", "/characters/1/orders", R"({"note":"not a list"})", std::nullopt},
      {"GET", "/characters/1/clones", R"({"home_location":"x"})",
       R"(the answer's "home_location" is a string, not an object)"},
      {"GET", "/characters/1/clones", R"({"jump_clones":[{"implants":[1,"2"]}]})",
       R"(the answer's "jump_clones[0].implants[1]" is a string, not an integer)"},
      {"GET", "/characters/1/implants", "[1,2.5]", R"(the answer's "[1]" is a number with a fraction, not an integer)"},
      {"GET", "/characters/1/planets/40000001", R"({"pins":[{"pin_id":1,"extractor_details":{"cycle_time":"1800"}}]})",
       R"(the answer's "pins[0].extractor_details.cycle_time" is a string, not an integer)"},
      {"GET", "/markets/10000002/history", R"([{"date":"2026-12-01","average":5,"volume":3.5}])",
       R"(the answer's "[0].volume" is a number with a fraction, not an integer)"},
      {"GET", "/killmails/10/ab12", R"({"killmail_id":10,"attackers":[{"character_id":7},{"character_id":"9"}]})",
       R"(the answer's "attackers[1].character_id" is a string, not an integer)"},
      {"GET", "/universe/types/34", R"({"name":5})", std::nullopt},
      // Writes are read by their own method: an add answers with the ids it created.
      {"POST", "/characters/1/contacts", "[90000001,90000002]", std::nullopt},
      {"GET", "/characters/1/contacts", "[90000001]", R"(the answer's "[0]" is an integer, not an object)"},
      {"POST", "/characters/1/contacts", R"(["90000001"])", R"(the answer's "[0]" is a string, not an integer)"},
      {"POST", "/characters/1/contacts", R"({"created":[90000001]})", "the answer is an object, not an array"},
      {"POST", "/universe/ids", R"({"inventory_types":[{"id":"3443","name":"Trade"}]})",
       R"(the answer's "inventory_types[0].id" is a string, not an integer)"},
      {"GET", "/universe/ids", R"({"inventory_types":[{"id":"3443"}]})", std::nullopt},
  };
  // Each row is checked on the parsed answer, with its method, because the same path can have one
  // form for reading and another for writing: "[90000001,90000002]" is right for an add to the
  // contacts and wrong for a read of them.
  for (const auto& c : cases) {
    EXPECT_EQ(esi_shape_problem(c.method, c.path, json::parse(c.answer)), c.problem)
        << c.method << " " << c.path << " " << c.answer;
    // The page readers' check says the same of a read's answer as text.
    if (std::string_view(c.method) == "GET") {
      // This check takes no method and stands for a read, so the rows of other methods would be
      // compared with the wrong form.
      EXPECT_EQ(esi_page_shape_problem(c.path, c.answer), c.problem) << c.path << " " << c.answer;
    }
  }
  EXPECT_EQ(esi_page_shape_problem("/status", "{\"players\": "), std::nullopt);  // not JSON: the reader's rule
}

TEST(EsiShapes, TheClientGivesTheAnswerAsAnErrorAndKeepsNoneOfIt) {
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  test::ScopedEnv contact("EVE_CONTACT", "pilot@example.org");
  // A copy taken before the change, so that the last line can put the settings back.
  const Config before = config();
  // Without a contact no client would be made, and the test would end before its first request.
  apply_access_settings(before.client_id, "pilot@example.org", before.callback_url);
  // An answer for "/status" left by an earlier test would be given back instead of the one set up
  // below.
  clear_esi_response_cache();
  // The expiry far in the future makes this answer one the cache could hold for years. If it were
  // kept despite its wrong kind, the second round would be served from the cache and the server
  // would count one request instead of two.
  esi.on("GET", "/status",
         test::FakeReply::json(R"({"players":"many","server_version":7})")
             .header("Expires", "Wed, 21 Oct 2099 07:28:00 GMT"));
  auto client = public_esi_client();
  ASSERT_TRUE(client) << client.error().text();
  // Both rounds must fail with the same text: the status is the 200 that ESI sent, and the reason
  // is the shape of the answer, so a caller can't take it for a refusal by ESI.
  for (int round = 0; round < 2; ++round) {
    auto r = esi_get(*client, "/status");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), R"(ESI 200 on /status: the answer's "players" is a string, not an integer)");
  }
  EXPECT_EQ(esi.count("GET", "/status"), 2);  // never answered from the cache
  EXPECT_EQ(esi_response_cache_size(), 0u);
  // The settings are shared by the process, so the contact set here would otherwise stay for the
  // tests that run after this one.
  apply_access_settings(before.client_id, before.contact, before.callback_url);
}

}  // namespace
}  // namespace kestrin::core
