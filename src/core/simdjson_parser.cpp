/*
 * Lends each thread's one parser to the first lease taken on it, while a nested lease builds its
 * own in `own_`. The `lent` flag is thread-local and needs no lock, but a lease must end on the
 * thread that took it.
 */
#include "core/simdjson_parser.hpp"

namespace kestrin::core {
namespace {

struct ThreadParser {
  simdjson::dom::parser parser;
  bool lent = false;
};

ThreadParser& thread_parser() {
  thread_local ThreadParser held;
  return held;
}

}  // namespace

SimdjsonParserLease::SimdjsonParserLease() {
  auto& held = thread_parser();
  if (held.lent) {
    parser_ = &own_.emplace();
  } else {
    held.lent = true;
    parser_ = &held.parser;
  }
}

SimdjsonParserLease::~SimdjsonParserLease() {
  // `own_` is set for a nested lease; the flag belongs to the outer one and must stay set.
  if (own_) return;
  auto& held = thread_parser();
  held.lent = false;
  // A fresh parser holds nothing; the thread's next read sizes it again.
  if (held.parser.capacity() > SIMDJSON_KEPT_CAPACITY) held.parser = simdjson::dom::parser{};
}

void release_thread_simdjson_parser() {
  auto& held = thread_parser();
  if (!held.lent) held.parser = simdjson::dom::parser{};
}

std::size_t thread_simdjson_parser_capacity() { return thread_parser().parser.capacity(); }

}  // namespace kestrin::core
