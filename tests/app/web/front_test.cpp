// The request front: requests that arrive over several reads, pipelined requests, and heads
// past their limit refused before they have all arrived.
#include "app/web/front.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Post("/size", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()) + " " + std::to_string(req.body.find_first_not_of('b')),
                      "text/plain");
    });
    server.Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    ASSERT_TRUE(front.bind_loopback(0));
    thread = std::thread([this] { front.run(); });
    while (!front.running()) std::this_thread::yield();
  }
  void TearDown() override {
    front.stop();
    thread.join();
  }

  FrontedServer server;
  RequestFront front{server};
  std::thread thread;
};

TEST_F(FrontTest, ALargeBodyAndThePipelinedRequestAfterItAreAnsweredWhole) {
  // 1.5 MB: within the body limit, far more than the front takes from one client at a time.
  const std::string body(1'500'000, 'b');
  const std::string bytes = "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body + "GET /hi HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const auto reply = test::raw_request(front.port(), bytes);
  EXPECT_EQ(reply.status, 200);
  const std::string text = reply.body;
  const auto second = text.find("HTTP/1.1 200 OK");
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, text.find("HTTP/1.1")), "1500000 " + std::to_string(std::string::npos));
  EXPECT_TRUE(text.ends_with("\r\n\r\nhi")) << text;
}

TEST_F(FrontTest, AHeadPastItsLimitIsRefusedAndTheAnswerArrives) {
  for (std::size_t filler : {70'000u, 3'000'000u}) {
    SCOPED_TRACE(filler);
    const auto reply =
        test::raw_request(front.port(), "GET /hi HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(filler, 'a'));
    EXPECT_EQ(reply.status, 431);
  }
  // The front goes on serving.
  EXPECT_EQ(test::raw_request(front.port(), "GET /hi HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").body, "hi");
}

}  // namespace
}  // namespace kestrin::app
