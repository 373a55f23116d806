#pragma once
// The global status line shown in the page's status bar and answered at /ui/status.
#include <cstdint>
#include <string>

namespace kestrin::core {

// The newest text set, or of a notice that still lives.
std::string status_text();
void set_status_text(std::string text);

// A text the status line shows while it lives (a wait that lasts), unless a newer text or
// notice shows. When it goes, the line shows the newest of what is left, so several notices at
// once never leave one behind that has ended.
class StatusNotice {
 public:
  explicit StatusNotice(std::string text);
  ~StatusNotice();
  StatusNotice(const StatusNotice&) = delete;
  StatusNotice& operator=(const StatusNotice&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace kestrin::core
