#include "core/http_failure.hpp"

#include "core/answer_trees.hpp"

namespace kestrin::core {

domain::Failure http_failure(const HttpError& error) {
  using domain::FailureKind;
  switch (error.kind) {
    case HttpError::Kind::Connect:
      if (error.refused) return {FailureKind::Refused, 0.0, 0, {}};
      break;
    case HttpError::Kind::Resolve: return {FailureKind::Unresolved, 0.0, 0, {}};
    case HttpError::Kind::Timeout:
      return {FailureKind::Silent, static_cast<double>(error.timeout.count()) / 1000.0, 0, {}};
    case HttpError::Kind::TooLarge: return {FailureKind::TooLarge, 0.0, error.status, byte_size_text(error.cap)};
    case HttpError::Kind::Unread:
      return {FailureKind::LeftUnread, 0.0, error.status, answers_at_once_reason(AnswerBudget::bodies)};
    default: break;
  }
  // An answer whose status line had arrived stopped part way; otherwise none came.
  return {error.status != 0 ? FailureKind::BrokeOff : FailureKind::Other, 0.0, error.status, error.message};
}

std::string http_failure_text(std::string_view service, const HttpError& error) {
  return domain::failure_text(service, http_failure(error));
}

std::string status_failure_text(std::string_view service, long status, std::string_view words) {
  return domain::failure_text(service, {domain::FailureKind::Status, 0.0, status, std::string(words)});
}

domain::Failure unreadable_failure(std::string_view service, std::string_view why) {
  // The JSON reader's refusal may name the service itself ("the answer from zKillboard holds too
  // many values ..."): the words name it once.
  const std::string lead = "the answer from " + std::string(service) + " ";
  std::string detail(why);
  if (detail.starts_with(lead)) detail = "the answer " + detail.substr(lead.size());
  // One the program left unread (the process's budget) was no fault of the service's.
  const std::string unread = "the answer " + std::string(LEFT_UNREAD) + ": ";
  if (detail.starts_with(unread)) return {domain::FailureKind::LeftUnread, 0.0, 0, detail.substr(unread.size())};
  return {domain::FailureKind::Unreadable, 0.0, 0, std::move(detail)};
}

std::string unreadable_answer_text(std::string_view service, std::string_view why) {
  return domain::failure_text(service, unreadable_failure(service, why));
}

}  // namespace kestrin::core
