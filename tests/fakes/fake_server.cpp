#include "fakes/fake_server.hpp"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "domain/text.hpp"

namespace kestrin::test {

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (domain::iequals_ascii(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> LoggedRequest::param(const std::string& name) const {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    LoggedRequest lr;
    lr.method = req.method;
    lr.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) lr.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.params) lr.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      lr.headers.emplace_back(k, v);
    }
    lr.body = req.body;
    lr.remote_addr = req.remote_addr;
    lr.remote_port = req.remote_port;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(lr);
      ports_seen_.insert(req.remote_port);
    }
    FakeReply reply = dispatch(lr);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(stop_mutex_);
      stop_cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.body.empty()) {
      // The body goes out as written, never compressed: cpp-httplib would otherwise compress any
      // JSON or text answer for a client that accepts it (libcurl accepts every encoding it has)
      // with brotli at its slowest level, ~30 ms for one answer of 20 kB. An answer of a known
      // length from a content provider is sent as it is.
      auto body = std::make_shared<const std::string>(std::move(reply.body));
      res.set_content_provider(body->size(), reply.content_type.c_str(),
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                               });
    } else if (reply.status != 304) {
      res.set_content(reply.body, reply.content_type.c_str());
    }
  };
  const char* any = R"(.*)";
  server_->Get(any, serve);
  server_->Post(any, serve);
  server_->Put(any, serve);
  server_->Delete(any, serve);
  server_->Patch(any, serve);
  server_->Options(any, serve);
  // Every answer says "Connection: close" and the connection ends after it, unless a test asks
  // for kept-alive connections: a connection the server drops when idle, without saying so, is
  // one the client may already have sent its next request on (which then gets no answer).
  // The wait for a request applies to a connection's first request too, so it is no tighter
  // than a busy machine needs between a connect and its request; with no idle connections,
  // stopping only waits for a connection that never sends one.
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(5);
  // Headers and body go out in separate writes: without this, Nagle's rule and the client's
  // delayed acknowledgement add ~40 ms to every answer on a kept-alive connection.
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server could not bind");
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    ended->store(true);
  });
  // Stopping a server that has not started listening yet is lost, and the listener would then
  // run for ever: return only once it listens.
  while (!server_->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::set_keep_alive_secs(int secs) { server_->set_keep_alive_timeout(secs); }

void FakeServer::set_keep_alive_max_count(std::size_t count) { server_->set_keep_alive_max_count(count); }

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::on(const std::string& method, const std::string& path, FakeReply reply) {
  handle(method, path, [reply](const LoggedRequest&) { return reply; });
}

void FakeServer::script(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
  if (replies.empty()) throw std::invalid_argument("script needs at least one reply");
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  auto list = std::make_shared<std::vector<FakeReply>>(std::move(replies));
  handle(method, path, [state, list](const LoggedRequest&) {
    std::lock_guard lock(state->first);
    std::size_t i = std::min(state->second, list->size() - 1);
    ++state->second;
    return (*list)[i];
  });
}

void FakeServer::handle(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard lock(mutex_);
  // A later route for the same method and path replaces the earlier one.
  for (auto& r : routes_) {
    if (r.method == method && r.path == path) {
      r.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back(Route{method, path, std::move(handler)});
}

FakeReply FakeServer::dispatch(const LoggedRequest& req) {
  FakeHandler handler;
  {
    std::lock_guard lock(mutex_);
    const Route* best = nullptr;
    for (const auto& r : routes_) {
      if (r.method != req.method && !(req.method == "HEAD" && r.method == "GET")) continue;
      if (r.path == req.path) {
        best = &r;
        break;
      }
      if (!r.path.empty() && r.path.back() == '*' && req.path.starts_with(r.path.substr(0, r.path.size() - 1))) {
        if (!best || best->path.size() < r.path.size()) best = &r;
      }
    }
    if (best) handler = best->handler;
  }
  if (!handler) return FakeReply::json(R"({"error":"no fake route"})", 404);
  return handler(req);
}

std::vector<LoggedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<LoggedRequest> FakeServer::requests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

int FakeServer::count(const std::string& method, const std::string& path) const {
  return static_cast<int>(requests(method, path).size());
}

int FakeServer::total() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(log_.size());
}

int FakeServer::connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(ports_seen_.size());
}

void FakeServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  ports_seen_.clear();
}

}  // namespace kestrin::test
