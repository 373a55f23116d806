#include "core/status.hpp"

#include <map>
#include <mutex>

namespace kestrin::core {
namespace {

// Every text and notice gets the next number when it is set; the highest one still there shows.
struct StatusLine {
  std::mutex mutex;
  std::string text;
  std::uint64_t text_at = 0;
  std::map<std::uint64_t, std::string> notices;
  std::uint64_t next = 1;
};

StatusLine& STATUS_LINE() {
  static StatusLine line;
  return line;
}

}  // namespace

std::string status_text() {
  auto& s = STATUS_LINE();
  std::lock_guard lock(s.mutex);
  if (!s.notices.empty() && s.notices.rbegin()->first > s.text_at) return s.notices.rbegin()->second;
  return s.text;
}

void set_status_text(std::string text) {
  auto& s = STATUS_LINE();
  std::lock_guard lock(s.mutex);
  s.text = std::move(text);
  s.text_at = s.next++;
}

StatusNotice::StatusNotice(std::string text) {
  auto& s = STATUS_LINE();
  std::lock_guard lock(s.mutex);
  id_ = s.next++;
  s.notices.emplace(id_, std::move(text));
}

StatusNotice::~StatusNotice() {
  auto& s = STATUS_LINE();
  std::lock_guard lock(s.mutex);
  s.notices.erase(id_);
}

}  // namespace kestrin::core
