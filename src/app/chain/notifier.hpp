#pragma once
// The notifier job: finds the conditions that need a pilot's attention (an idle skill queue,
// a lost ship, and what the notice sources report), toasts the new ones once and records the
// set in notify_state.json.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "domain/notices.hpp"

namespace kestrin::app {

using domain::Notice;
using domain::NoticeMap;

struct NoticeBatch {
  NoticeMap notices;
  std::set<std::int64_t> failed_pilots;  // whose notices couldn't be checked
};
// Further notices (outbid orders, staples due), filled in at start-up; none until then.
using NoticeSource = std::function<NoticeBatch()>;
void set_notice_sources(std::vector<NoticeSource> sources);

void run_notifier();

}  // namespace kestrin::app
