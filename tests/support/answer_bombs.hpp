#pragma once
// Answers that are small on the wire and huge once decoded or parsed: gzip bodies for the fake
// services, and texts that pack a JSON value into every few bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_server.hpp"

namespace kestrin::test {

// gzip of `size` zero bytes, made a MiB at a time: about a thousandth of the size it decodes to.
std::string gzip_zeros(std::size_t size);
// gzip of the text (best compression).
std::string gzip_text(std::string_view text);
// A reply that sends the gzip bytes as they are, with "Content-Encoding: gzip".
FakeReply gzip_reply(std::string compressed);
// "[{},{},...,{}]" of at most `bytes` bytes: a value in every three bytes.
std::string empty_objects(std::size_t bytes);

// The ways ESI leaves a read without a value, each named: its 500, and an answer too big to
// read (gzip that decodes past the cap of ESI's answers).
struct FailedAnswer {
  const char* what;
  FakeReply reply;
};
std::vector<FailedAnswer> failed_esi_answers();

}  // namespace kestrin::test
