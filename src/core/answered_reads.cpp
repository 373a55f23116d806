/*
 * Passes the address of an answered read to one process-wide listener, as a service label and a
 * bare path. A relaxed flag is tested first, so while no reads are wanted the call ends there; an
 * address without a known service is dropped silently.
 */
#include "core/answered_reads.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/seam.hpp"

namespace kestrin::core {

namespace {

Seam<AnsweredReadListener>& listener() {
  static Seam<AnsweredReadListener> cell;
  return cell;
}
std::atomic<bool>& wanted() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

void set_answered_read_listener(AnsweredReadListener told) { listener().exchange(std::move(told)); }

void want_answered_reads(bool want) { wanted().store(want, std::memory_order_relaxed); }

void tell_answered_read(std::string_view url) {
  if (!wanted().load(std::memory_order_relaxed)) return;
  const AnsweredReadListener told = listener().get();
  if (!told) return;
  const AnswerCap cap = answer_cap(url);
  if (cap.service.empty() || cap.label.empty()) return;
  std::string base;
  try {
    base = endpoint(cap.service).base();
  } catch (const std::out_of_range&) {
    return;
  }
  // The base is cut off by length, not compared; the min keeps substr from throwing when the url
  // is the shorter.
  std::string_view what = url.substr(std::min(base.size(), url.size()));
  what = what.substr(0, what.find_first_of("?#"));
  told(cap.label, what);
}

}  // namespace kestrin::core
