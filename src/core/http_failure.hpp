#pragma once
// The failure of a request through core/http in the words of domain/failure_words, for every
// client of an outside service: what its error texts and notes say happened.
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "domain/failure_words.hpp"

namespace kestrin::core {

// The kind of an http_send failure with what its words need: the time a silent request had,
// the cap an answer passed, the transfer's own text.
domain::Failure http_failure(const HttpError& error);
// "{service} refused the connection", "{service} didn't answer within 15 s", "{service} sent an
// answer larger than 4 MiB, which was refused", ... (domain::failure_text).
std::string http_failure_text(std::string_view service, const HttpError& error);
// "{service} answered {status}[: {words}]" for an answer whose status the caller can't use.
std::string status_failure_text(std::string_view service, long status, std::string_view words = {});
// An answer of the service that couldn't be read, and why (the JSON reader's words; where they
// name the service, as "the answer from {service} ...", it is named once). An answer the program
// left unread for the process's budget of answers in flight is a LeftUnread, not the service's fault.
domain::Failure unreadable_failure(std::string_view service, std::string_view why);
// "{service} sent an answer that couldn't be read: {why}" (unreadable_failure).
std::string unreadable_answer_text(std::string_view service, std::string_view why);

}  // namespace kestrin::core
