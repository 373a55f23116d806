// Every action route of the running `kestrin serve`, walked from one table: each answers with
// its own ending, refuses a body of the wrong kind before any work, and names its methods to a
// request with another one.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "support/dashboard.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

// What a route takes. type_for turns it into the Content-Type of the request, and the walk uses it
// to choose the refusals to test. form and pairs are sent and refused alike here; none and query
// go out with no Content-Type at all.
enum class Input { none, form, pairs, hotkey, query };
// How a route's answer must end; check_ending has one set of expectations for each. types and
// names differ only in the name of the single array their JSON object holds.
enum class Ending { reply, types, names, redirect, page, fragment };

// One row of the walk. The last two members have defaults, so a row whose ending needs neither a
// location nor a title stops after the ending.
struct Route {
  const char* method;
  const char* target;  // path, with the query of a GET route
  Input input;
  // Must stay empty for a GET row, because Walk::send states a Content-Length only for POST. It is
  // also the body sent with the wrong Content-Type, so that the type alone is at fault there.
  const char* body;  // a minimal body the route takes
  Ending ending;
  const char* expect = "";  // redirect: the location; page: the title the page id gives
  // Written with plain slashes; check_ending escapes them before comparing. An empty value is an
  // expectation too: the page must then mark no item.
  const char* rail = "";    // page: the rail address the page path marks, "" when it marks none
};

constexpr const char* FLIPS = "Flip finder";
constexpr const char* ACCESS = "EVE access";
constexpr const char* MAP = "Chain map";
constexpr const char* INDUSTRY = "Industry";
constexpr const char* PI = "Planets (PI)";

// The rows run from top to bottom against one server and one home directory, so a row meets
// whatever the rows above it left behind: type 34 is added to the staples before it is removed,
// and the bookmark for 60003760 is added before it is deleted. A path may have several rows, as
// /flips/rescan does with and without a tab; its refusals are then tested once for each row.
const Route ROUTES[] = {
    {"POST", "/access/sde", Input::none, "", Ending::page, ACCESS, "/access"},
    {"POST", "/access/setup", Input::form, "client_id=&contact=&callback=", Ending::page, ACCESS, "/access"},
    {"POST", "/login", Input::form, "account=Main", Ending::page, "Add a character"},
    {"GET", "/login", Input::none, "", Ending::page, "Add a character"},
    {"POST", "/orders/open", Input::form, "type_id=34", Ending::reply},
    {"POST", "/flips/listed", Input::form, "type_id=34&price=5.5&character=Ann", Ending::reply},
    {"POST", "/flips/placed", Input::form, "type_id=34&price=5", Ending::reply},
    {"POST", "/flips/repriced", Input::form, "type_id=34&price=6&character=Ann&order_id=7", Ending::reply},
    {"POST", "/copy", Input::form, "text=34", Ending::reply},
    {"POST", "/hotkey", Input::hotkey, R"({"command":"ticket.skip"})", Ending::reply},
    {"POST", "/staples/add", Input::form, "type_id=34", Ending::redirect, "/flips?tab=staples"},
    {"POST", "/staples/remove", Input::form, "type_id=34", Ending::redirect, "/flips?tab=staples"},
    {"POST", "/flips/hub", Input::form, "tab=deals&station_id=60003760", Ending::redirect, "/flips?tab=deals"},
    {"POST", "/flips/rescan", Input::form, "", Ending::page, FLIPS, "/flips"},
    {"POST", "/flips/rescan", Input::form, "tab=orders", Ending::page, "My orders", "/flips?tab=orders"},
    {"GET", "/ticket", Input::none, "", Ending::page, FLIPS},
    {"POST", "/ticket/action", Input::form, "action=skip", Ending::page, FLIPS},
    {"GET", "/market/types?q=Trit", Input::query, "", Ending::types},
    {"GET", "/update", Input::none, "", Ending::page, "Updates"},
    {"GET", "/report", Input::none, "", Ending::page, "Problem report"},
    {"POST", "/update/check", Input::none, "", Ending::page, "Updates"},
    {"POST", "/update/install", Input::none, "", Ending::page, "Updates"},
    {"POST", "/update/checking", Input::form, "on=0", Ending::page, "Updates"},
    {"POST", "/map/import", Input::form, "", Ending::page, MAP, "/map"},
    {"POST", "/map/link", Input::form, "a=30000142&b=30000144", Ending::page, MAP, "/map"},
    // A system's page sits at /map?sys=..., which is no address of the rail.
    {"POST", "/map/sigs", Input::form, "system=30000142", Ending::page, MAP},
    {"POST", "/map/chain", Input::form, "root=30000142", Ending::page, MAP, "/map"},
    {"POST", "/map/dscan", Input::form, "system=0", Ending::page, MAP, "/map"},
    {"POST", "/industry/make", Input::pairs, "", Ending::page, INDUSTRY, "/industry"},
    {"POST", "/industry/plan", Input::pairs, "", Ending::page, INDUSTRY, "/industry"},
    {"POST", "/industry/kinds", Input::pairs, "tab=slots", Ending::page, INDUSTRY, "/industry"},
    {"POST", "/industry/slots", Input::pairs, "", Ending::page, INDUSTRY, "/industry"},
    {"POST", "/industry/target", Input::pairs, "", Ending::page, INDUSTRY, "/industry"},
    {"POST", "/industry/settings", Input::pairs, "", Ending::page, INDUSTRY, "/industry"},
    {"POST", "/industry/rescan", Input::form, "tab=invent", Ending::redirect, "/industry?tab=invent"},
    {"POST", "/pi/rescan", Input::none, "", Ending::redirect, "/pi"},
    {"POST", "/pi/settings", Input::pairs, "", Ending::page, PI, "/pi"},
    {"POST", "/pi/systems", Input::pairs, "", Ending::page, PI, "/pi"},
    {"POST", "/pi/terms", Input::pairs, "", Ending::page, PI, "/pi"},
    {"POST", "/pi/planet-tax", Input::pairs, "", Ending::page, PI, "/pi"},
    {"POST", "/launch", Input::none, "", Ending::reply},
    {"POST", "/launch/all", Input::none, "", Ending::reply},
    {"POST", "/fleet/invite", Input::none, "", Ending::reply},
    {"POST", "/previews/reset", Input::none, "", Ending::reply},
    {"POST", "/launch/account", Input::form, "account=Main", Ending::reply},
    {"POST", "/previews/focus", Input::form, "name=Ann", Ending::reply},
    {"POST", "/previews/show", Input::form, "key=Ann&show=0", Ending::reply},
    {"POST", "/previews/order", Input::form, "names=Ann", Ending::reply},
    {"POST", "/previews/arrange", Input::form, "monitor=0", Ending::reply},
    {"POST", "/previews/settings", Input::pairs, "", Ending::reply},
    {"GET", "/previews/open?name=Nobody", Input::query, "", Ending::redirect, "/previews"},
    {"POST", "/bookmarks/go", Input::form, "location_id=60003760", Ending::reply},
    {"POST", "/bookmarks/add", Input::form, "name=Jita&location_id=60003760", Ending::page, "Routes", "/routes"},
    {"POST", "/bookmarks/delete", Input::form, "location_id=60003760", Ending::page, "Routes", "/routes"},
    {"POST", "/missions/mark", Input::form, "title=The+Blockade&mark=fav", Ending::page, "Mission helper", "/missions"},
    {"GET", "/missions/suggest?q=Blo", Input::query, "", Ending::names},
    {"POST", "/fittings/calc", Input::form, "", Ending::page, "Fittings", "/fittings"},
    {"POST", "/gankers/apply", Input::none, "", Ending::reply},
    {"POST", "/gankers/never", Input::form, "id=1", Ending::reply},
    {"POST", "/gankers/settings", Input::pairs, "", Ending::reply},
    {"GET", "/gankers/alerts", Input::none, "", Ending::fragment},
    {"POST", "/plex/vault", Input::pairs, "", Ending::redirect, "/plex"},
    {"POST", "/lp/rescan", Input::form, "tab=buy", Ending::redirect, "/lp?tab=buy"},
    {"POST", "/mining/sync", Input::none, "", Ending::page, "Mining", "/mining"},
    {"POST", "/finances/sync", Input::none, "", Ending::page, "Finances", "/finances"},
};

// Serves both as the time raw_request is given and as the limit that Walk::send checks afterwards.
constexpr auto ANSWER_WITHIN = std::chrono::seconds(5);

// Without a '?', find gives npos and substr returns the whole target. "/market/types?q=Trit"
// becomes "/market/types", so rows that differ only in their query count as one path in the method
// sets.
std::string path_of(const char* target) {
  std::string t(target);
  return t.substr(0, t.find('?'));
}

// Gives a rail address the form it has inside a page's href. Only slashes change:
// "/flips?tab=orders" becomes "&#x2f;flips?tab=orders", with '?' and '=' left as they are.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '/') out += "&#x2f;";
    else out += c;
  }
  return out;
}

class Walk {
 public:
  Walk(int port, std::string token) : port_(port), token_(std::move(token)) {}

  // Builds the HTTP/1.1 request as text, so a caller can pair any method with any Content-Type,
  // including the wrong ones the refusals need. Each call is a request of its own that asks for
  // the connection to be closed, and nothing is carried over between calls except the port and the
  // token.
  RawReply send(const std::string& method, const std::string& target, const std::string& type,
                const std::string& body) const {
    // Used for both Host and Origin, so the request looks as if it came from the dashboard's own
    // page.
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                      "\r\nCookie: kestrin_token=" + token_ + "\r\nConnection: close\r\n";
    // An empty type leaves the header out altogether, which is not the same as sending it empty.
    if (!type.empty()) req += "Content-Type: " + type + "\r\n";
    // Sent for an empty body as well, as "Content-Length: 0", since many POST rows have no body.
    if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    const auto started = std::chrono::steady_clock::now();
    RawReply reply = raw_request(port_, req, ANSWER_WITHIN);
    const auto took = std::chrono::steady_clock::now() - started;
    // Does not stop the test: a late reply is still returned, and the caller checks it as usual.
    EXPECT_LT(took, ANSWER_WITHIN) << method << " " << target << " took too long";
    return reply;
  }

 private:
  int port_;
  std::string token_;
};

std::string type_for(Input input) {
  switch (input) {
    case Input::form:
    case Input::pairs: return "application/x-www-form-urlencoded";
    case Input::hotkey: return "application/json";
    default: return "";
  }
}

// The ASSERT lines return from this function only, so a route that fails here does not keep the
// walk from going on with its refusals and the rows after it. They guard the steps that would make
// no sense after a failure, such as reading members of something that is no object.
void check_ending(const Route& route, const RawReply& r) {
  const std::string where = std::string(route.method) + " " + route.target;
  const std::string type = r.header("content-type").value_or("");
  switch (route.ending) {
    case Ending::reply: {
      ASSERT_EQ(r.status, 200) << where << "\n" << r.body;
      EXPECT_TRUE(type.starts_with("application/json")) << where << ": " << type;
      // With exceptions turned off, text that is no JSON gives a discarded value. That is not an
      // object, so the next line fails and shows the body instead of the test ending in a throw.
      const auto j = nlohmann::json::parse(r.body, nullptr, false);
      ASSERT_TRUE(j.is_object()) << where << ": " << r.body;
      // contains must come first: j is const, and reading a missing member of a const object is
      // undefined.
      EXPECT_TRUE(j.contains("ok") && j["ok"].is_boolean()) << where << ": " << r.body;
      EXPECT_TRUE(j.contains("message") && j["message"].is_string()) << where << ": " << r.body;
      // ok and message are required above; copied, href and label may be there or not; a member
      // with another name fails.
      for (const auto& [name, value] : j.items()) {
        EXPECT_TRUE(std::set<std::string>({"copied", "href", "label", "message", "ok"}).contains(name))
            << where << ": " << name;
      }
      // Compact, members in name order: exactly what a sorted object dumps.
      EXPECT_EQ(r.body, j.dump()) << where;
      return;
    }
    case Ending::types:
    case Ending::names: {
      ASSERT_EQ(r.status, 200) << where << "\n" << r.body;
      EXPECT_TRUE(type.starts_with("application/json")) << where << ": " << type;
      const auto j = nlohmann::json::parse(r.body, nullptr, false);
      const char* member = route.ending == Ending::types ? "types" : "names";
      ASSERT_TRUE(j.is_object()) << where << ": " << r.body;
      // Together with the next line, this makes the expected array the only member.
      EXPECT_EQ(j.size(), 1u) << where << ": " << r.body;
      EXPECT_TRUE(j.contains(member) && j[member].is_array()) << where << ": " << r.body;
      return;
    }
    case Ending::redirect:
      EXPECT_EQ(r.status, 303) << where << "\n" << r.body;
      // "(none)" tells a missing Location header apart from an empty one in the failure message.
      EXPECT_EQ(r.header("location").value_or("(none)"), route.expect) << where;
      EXPECT_EQ(r.body, "") << where;
      return;
    case Ending::fragment:
      ASSERT_EQ(r.status, 200) << where << "\n" << r.body;
      EXPECT_EQ(type, "text/html; charset=utf-8") << where;
      // A fragment is meant to go inside a page that is already open, so it must not bring a
      // document of its own. An empty body passes, as there may be nothing to show.
      EXPECT_EQ(r.body.find("<!doctype"), std::string::npos) << where;
      EXPECT_EQ(r.body.find("<html"), std::string::npos) << where;
      return;
    case Ending::page: {
      ASSERT_EQ(r.status, 200) << where << "\n" << r.body;
      EXPECT_EQ(type, "text/html; charset=utf-8") << where;
      EXPECT_TRUE(r.body.starts_with("<!doctype html>")) << where;
      EXPECT_NE(r.body.find("<title>" + std::string(route.expect) + " — Varnholt</title>"), std::string::npos)
          << where << ": not titled " << route.expect;
      // The rail marks the item of the page's address, or none.
      std::vector<std::string> marked;
      // Depends on the exact order of the attributes in the rail's markup: href, class, data-tip.
      // The iterator keeps a pointer to this regex, so it has to be a named object that outlives
      // the loop.
      const std::regex on("<a href=\"([^\"]*)\" class=\"on\" data-tip=");
      for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), on); it != std::sregex_iterator(); ++it) {
        marked.push_back((*it)[1]);
      }
      const std::string rail(route.rail);
      if (rail.empty()) {
        // front() is safe on the empty list because the message is evaluated only when the
        // expectation fails, and then there is at least one entry.
        EXPECT_TRUE(marked.empty()) << where << ": marks " << marked.front();
      } else {
        // Comparing whole lists also catches a second marked item, not just a wrong one.
        EXPECT_EQ(marked, std::vector<std::string>{escaped(rail)}) << where;
      }
      // Shows that the page arrived to its end and was not cut off after a good beginning.
      EXPECT_NE(r.body.find("</html>"), std::string::npos) << where;
      return;
    }
  }
}

TEST(KestrinServe, EveryActionRouteAnswersItsEnding) {
  // Both directories are declared before the program that uses them, so they are destroyed after
  // it.
  TempDir home;
  TempDir wine("kestrin-wine");
  const int port = free_port();
  // Nothing reaches another host or the desktop: every service at a closed port, no display,
  // no clipboard or browser program, an empty Wine prefix without a launcher.
  SpawnedProgram serve({kestrin_bin(), "serve"}, {{"VARNHOLT_HOME", home.path().string()},
                                                  {"VARNHOLT_PORT", std::to_string(port)},
                                                  {"VARNHOLT_ENDPOINTS", endpoints_text({})},
                                                  {"HOME", home.path().string()},
                                                  {"DISPLAY", std::nullopt},
                                                  {"WAYLAND_DISPLAY", std::nullopt},
                                                  {"VARNHOLT_CLIPBOARD", "false"},
                                                  {"VARNHOLT_OPEN_URL", "true"},
                                                  {"VARNHOLT_WINE_PREFIX", wine.path().string()},
                                                  {"VARNHOLT_WINE", "false"},
                                                  {"VARNHOLT_STEAM", "false"},
                                                  {"WINEPREFIX", std::nullopt},
                                                  {"EVE_CLIENT_ID", std::nullopt}});
  const std::string out = serve.read_stdout_lines(2);
  std::smatch m;
  // The newline in the pattern makes sure that the key is exactly 64 digits long and was read
  // whole. m points into out, so out has to live until the key is copied into the Walk below.
  ASSERT_TRUE(std::regex_search(out, m, std::regex("\\?k=([0-9a-f]{64})\n"))) << out;
  ASSERT_TRUE(wait_for_health(port));
  const Walk walk(port, m[1]);

  // Filled from the whole table before the first request, because a path's other method may be in
  // a later row. /login has a POST row and then a GET row: it lands in both sets, and neither 405
  // check below applies to it.
  std::set<std::string> with_post, with_get;
  for (const auto& route : ROUTES) {
    (std::string(route.method) == "GET" ? with_get : with_post).insert(path_of(route.target));
  }
  for (const auto& route : ROUTES) {
    // Adds the row to each failure message below, including those that name only the path.
    SCOPED_TRACE(std::string(route.method) + " " + route.target);
    check_ending(route, walk.send(route.method, route.target, type_for(route.input), route.body));

    const std::string path = path_of(route.target);
    if (route.input == Input::form || route.input == Input::pairs) {
      // The same body the route has just accepted, now as text/plain, so the 415 can only come
      // from the type.
      auto refused = walk.send("POST", path, "text/plain", route.body);
      EXPECT_EQ(refused.status, 415) << path;
      EXPECT_EQ(refused.body, "Form requests must have `Content-Type: application/x-www-form-urlencoded`") << path;
      EXPECT_EQ(refused.header("content-type").value_or(""), "text/plain; charset=utf-8") << path;
    }
    // The reverse of the form routes: here a form is what gets refused, with a different text.
    if (route.input == Input::hotkey) {
      auto refused = walk.send("POST", path, "application/x-www-form-urlencoded", "command=ticket.skip");
      EXPECT_EQ(refused.status, 415) << path;
      EXPECT_EQ(refused.body, "Expected request with `Content-Type: application/json`") << path;
    }
    if (with_post.contains(path) && !with_get.contains(path)) {
      auto refused = walk.send("GET", path, "", "");
      EXPECT_EQ(refused.status, 405) << path;
      // The header is optional, and a missing one never equals the text, so this also fails when
      // Allow is absent.
      EXPECT_EQ(refused.header("allow"), "POST") << path;
    }
    // A GET route also answers HEAD, so its Allow names both, while a POST route names POST alone.
    // The form type is sent so that the method is the only thing wrong with the request.
    if (with_get.contains(path) && !with_post.contains(path)) {
      auto refused = walk.send("POST", path, "application/x-www-form-urlencoded", "");
      EXPECT_EQ(refused.status, 405) << path;
      EXPECT_EQ(refused.header("allow"), "GET,HEAD") << path;
    }
  }
  // The server is still the one that started, and still answers.
  EXPECT_FALSE(serve.wait_exit(std::chrono::milliseconds(0)));
  EXPECT_EQ(walk.send("GET", "/health", "", "").status, 200);
}

}  // namespace
}  // namespace kestrin::test
