#pragma once
// Reads the outside services answered, told to the one listener that waits for them (the
// dashboard server, whose kept problems such an answer may end). The HTTP client tells of every
// GET answered with a success status while the listener wants them; until then telling costs
// one atomic load.
#include <functional>
#include <string_view>

namespace kestrin::core {

// `service` is the name the texts give the service (answer_cap's label: "ESI", "zKillboard");
// `what` the path of the address after the service's base, without its query ("/characters/1/
// wallet/journal" for ESI).
using AnsweredReadListener = std::function<void(std::string_view service, std::string_view what)>;
// Replaces the listener (an empty one: none). It is called on the thread that made the read, with
// no lock of the HTTP client held.
void set_answered_read_listener(AnsweredReadListener listener);
// Whether the listener is told of answers now (it wants them while it keeps problems they may end).
void want_answered_reads(bool wanted);
// Tells the listener, when it wants answers, that a GET of `url` was answered with a success
// status (2xx, or 304 to a revalidation). An address outside the endpoint table tells nothing.
void tell_answered_read(std::string_view url);

}  // namespace kestrin::core
