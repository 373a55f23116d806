#pragma once
// The calling thread's simdjson parser, lent to one reader at a time.
//
// A simdjson parser sizes its buffers to the largest text it has read (some 13 bytes and more
// for each byte of text) and keeps them until it goes: one parser a thread kept for good would
// hold some 100 MiB on every thread that once read an 8 MiB answer. The thread's parser keeps
// its buffers while they are small, so many small reads allocate nothing, and lets them go
// when the lease of a read that needed more ends.
#include <simdjson.h>

#include <cstddef>
#include <optional>

namespace kestrin::core {

// The largest text the thread's parser keeps its buffers for after a read.
inline constexpr std::size_t SIMDJSON_KEPT_CAPACITY = 1024 * 1024;

// The thread's parser for as long as the lease lasts: the elements of a document it parsed
// point into it, so they serve until the lease ends (or the parser parses again). A lease taken
// while another one of the same thread lasts gets a parser of its own, which goes with it, so
// a reader called from inside another's read never spoils the outer document.
class SimdjsonParserLease {
 public:
  SimdjsonParserLease();
  ~SimdjsonParserLease();
  SimdjsonParserLease(const SimdjsonParserLease&) = delete;
  SimdjsonParserLease& operator=(const SimdjsonParserLease&) = delete;

  simdjson::dom::parser& parser() { return *parser_; }

 private:
  std::optional<simdjson::dom::parser> own_;
  simdjson::dom::parser* parser_ = nullptr;
};

// Lets go of every buffer the calling thread's parser holds, unless a lease of it lasts: for a
// thread about to wait a while.
void release_thread_simdjson_parser();

// The text size the calling thread's parser holds buffers for (0 for none).
std::size_t thread_simdjson_parser_capacity();

}  // namespace kestrin::core
