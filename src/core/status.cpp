#include "core/status.hpp"

#include <mutex>

namespace kestrin::core {
namespace {

struct StatusLine {
  std::mutex mutex;
  std::string text;
};

StatusLine& STATUS_LINE() {
  static StatusLine line;
  return line;
}

}  // namespace

std::string status_text() {
  auto& s = STATUS_LINE();
  std::lock_guard lock(s.mutex);
  return s.text;
}

void set_status_text(std::string text) {
  auto& s = STATUS_LINE();
  std::lock_guard lock(s.mutex);
  s.text = std::move(text);
}

}  // namespace kestrin::core
