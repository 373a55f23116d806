// What the fast JSON readers' parsers keep after a big answer: a few threads each read one text
// of ESI's cap (8 MiB of "[{},{},...]") one after another, then all wait; the resident size
// they add while they wait, with a parser each thread keeps for good (as the readers once had)
// against the thread's leased parser (core/simdjson_parser), and again after the server's idle
// release of the free heap (platform::release_free_heap). Each way runs in a child process of
// its own. On the C library's malloc the top of each thread's arena, freed, stays resident
// whatever the parser does; kestrin runs on jemalloc, which the program takes with
// LD_PRELOAD=libjemalloc.so.2. Prints `figure NAME VALUE UNIT` lines.
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/esi/esi.hpp"
#include "core/simdjson_parser.hpp"
#include "platform/heap.hpp"
#include "support/answer_bombs.hpp"
#include "support/test_env.hpp"

namespace {

constexpr int THREADS = 4;
constexpr double MiB = 1024.0 * 1024.0;

// MiB the threads add to the resident size while they wait after their reads, before and after
// the heap's free memory is released.
struct Held {
  double idle = 0, released = 0;
};

template <class Read>
Held held_while_idle(const std::string& text, Read read) {
  const std::size_t before = kestrin::test::resident_bytes();
  std::barrier done(THREADS + 1), go(THREADS + 1);
  std::vector<std::thread> threads;
  for (int n = 0; n < THREADS; ++n) {
    threads.emplace_back([&, n] {
      // One read at a time, so the peak of the reads doesn't count.
      for (int turn = 0; turn < THREADS; ++turn) {
        if (turn == n) read(text);
        done.arrive_and_wait();
      }
      go.arrive_and_wait();
    });
  }
  for (int turn = 0; turn < THREADS; ++turn) done.arrive_and_wait();
  const std::size_t idle = kestrin::test::resident_bytes();
  kestrin::platform::release_free_heap();
  const std::size_t released = kestrin::test::resident_bytes();
  go.arrive_and_wait();
  for (auto& t : threads) t.join();
  auto added = [&](std::size_t now) { return (static_cast<double>(now) - static_cast<double>(before)) / MiB; };
  return {added(idle), added(released)};
}

std::size_t kept_read(const std::string& text) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::array array;
  return parser.parse(text).get_array().get(array) == simdjson::SUCCESS ? array.size() : 0;
}

std::size_t leased_read(const std::string& text) {
  kestrin::core::SimdjsonParserLease lease;
  simdjson::dom::array array;
  return lease.parser().parse(text).get_array().get(array) == simdjson::SUCCESS ? array.size() : 0;
}

// The figure of one way, measured in a child process of its own.
Held in_child(bool leased) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {-1, -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string text = kestrin::test::empty_objects(kestrin::core::ESI_MAX_BODY_BYTES);
    const Held held = leased ? held_while_idle(text, leased_read) : held_while_idle(text, kept_read);
    (void)!::write(pipe_fds[1], &held, sizeof held);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Held held{-1, -1};
  if (::read(pipe_fds[0], &held, sizeof held) != sizeof held) held = {-1, -1};
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return held;
}

}  // namespace

int main() {
  const Held kept = in_child(false);
  const Held leased = in_child(true);
  std::printf("figure json_parser_idle_threads %d count\n", THREADS);
  std::printf("figure json_parser_idle_kept_parsers_rss %.1f MiB\n", kept.idle);
  std::printf("figure json_parser_idle_leased_parser_rss %.1f MiB\n", leased.idle);
  std::printf("figure json_parser_idle_kept_parsers_rss_released %.1f MiB\n", kept.released);
  std::printf("figure json_parser_idle_leased_parser_rss_released %.1f MiB\n", leased.released);
  std::printf("figure json_parser_idle_leased_vs_kept %.3f x\n", kept.idle > 0 ? leased.idle / kept.idle : 0.0);
  return 0;
}
