// The route table: which methods a path has, and a route added twice.
#include "app/web/router.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

namespace kestrin::app {
namespace {

TEST(RouteTable, KnowsEachPathsMethodsAndARouteAddedTwice) {
  httplib::Server server;
  RouteTable routes(server);
  const auto get = [](const httplib::Request&, httplib::Response&) {};
  const auto post = [](const httplib::Request&, httplib::Response&, const httplib::ContentReader&) {};
  routes.post("/a", post);
  routes.get("/a", get);
  routes.get(R"(/c/([^/]+))", get);
  EXPECT_TRUE(routes.bound_twice().empty());
  EXPECT_EQ(routes.methods_for("/a"), (std::vector<std::string>{"POST", "GET"}));
  EXPECT_EQ(routes.methods_for("/c/7"), std::vector<std::string>{"GET"});
  EXPECT_TRUE(routes.methods_for("/c/7/x").empty());
  routes.post("/a", post);
  routes.get(R"(/c/([^/]+))", get);
  EXPECT_EQ(routes.bound_twice(), (std::vector<std::string>{"POST /a", R"(GET /c/([^/]+))"}));

  // The whole router binds every route once, or it refuses to start.
  httplib::Server dashboard;
  auto built = build_router(dashboard);
  EXPECT_TRUE(built) << built.error();
}

}  // namespace
}  // namespace kestrin::app
