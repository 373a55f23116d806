#pragma once
// The whole HTTP surface of the dashboard: fixed routes, screen routes, character routes and
// action routes, all behind the request guard.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace kestrin::app {

struct ShellEnv;

// The routes added to one server, by method and pattern, so that a known path asked with
// another method answers 405 instead of 404. Each handler runs under a page deadline of its own
// (core/esi/esi_deadline), which every outside reader honours.
class RouteTable {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using ReaderHandler = std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

  explicit RouteTable(httplib::Server& server) : server_(server) {}
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, ReaderHandler handler);
  // The methods that have a route for this (decoded) path, in the order added.
  std::vector<std::string> methods_for(const std::string& path) const;
  // "METHOD pattern" of each route added more than once, in the order of the second adding (the
  // framework would only ever run the first handler).
  std::vector<std::string> bound_twice() const;
  httplib::Server& server() { return server_; }

 private:
  httplib::Server& server_;
  mutable std::mutex mutex_;
  struct Known {
    std::string method;
    std::string pattern;
    std::regex re;
  };
  void remember(const char* method, const std::string& pattern);
  std::vector<Known> known_;
  std::vector<std::string> twice_;
};

// {"note": status line, "update": update note}
nlohmann::json ui_status();

// Builds every route on the server, with the guard and the shared page environment.
std::expected<std::shared_ptr<RouteTable>, std::string> build_router(httplib::Server& server);

}  // namespace kestrin::app
