#include "app/web/compressed_answers.hpp"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/text.hpp"

namespace kestrin::app {

namespace {

// Set by note_gzip_acceptance on a request whose sender takes gzip (any copy the sender put
// there itself is dropped first).
constexpr const char* GZIP_NOTE = "Kestrin-Takes-Gzip";
// The pages kept with their compressed form: a few big screens, of at most MAX_KEPT_ANSWER_BYTES
// in all (pages and compressed forms).
constexpr std::size_t MAX_KEPT = 8;

// Whether a coding's parameters leave it taken: no q, or a q above 0.
bool q_above_zero(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    std::string_view p = domain::trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.empty() || (p[0] != 'q' && p[0] != 'Q')) continue;
    const std::string_view rest = domain::trim(p.substr(1));
    if (rest.empty() || rest.front() != '=') continue;
    const std::string_view v = domain::trim(rest.substr(1));
    // q is 0 to 1 with up to three decimals: it is 0 when every digit is 0.
    return std::any_of(v.begin(), v.end(), [](char c) { return c >= '1' && c <= '9'; });
  }
  return true;
}

std::optional<std::string> gzip_of(const std::string& text) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

struct Kept {
  std::shared_ptr<const std::string> page;
  std::shared_ptr<const std::string> gzip;  // nothing until the page was seen again
  bool compressing = false;
  std::uint64_t used = 0;
};

std::size_t bytes_of(const Kept& k) { return (k.page ? k.page->size() : 0) + (k.gzip ? k.gzip->size() : 0); }

struct KeptAnswers {
  std::mutex mutex;
  std::map<std::string, Kept> by_target;
  std::size_t bytes = 0;  // bytes_of every kept page
  std::uint64_t clock = 0;
  CompressedAnswers counts;

  // Lets go of the least recently asked for pages other than the one of `target` until it has
  // `adding` bytes more within the bounds (as a page kept anew, with `new_page`); false when
  // even that page alone can't have them.
  bool room_for(const std::string& target, std::size_t adding, bool new_page) {
    const auto own = by_target.find(target);
    const std::size_t own_bytes = own == by_target.end() ? 0 : bytes_of(own->second);
    if (own_bytes + adding > MAX_KEPT_ANSWER_BYTES) return false;
    auto over = [&] {
      const std::size_t others = by_target.size() - (own == by_target.end() ? 0 : 1);
      return bytes + adding > MAX_KEPT_ANSWER_BYTES || (new_page && others >= MAX_KEPT);
    };
    while (over()) {
      auto oldest = by_target.end();
      for (auto it = by_target.begin(); it != by_target.end(); ++it) {
        if (it != own && (oldest == by_target.end() || it->second.used < oldest->second.used)) oldest = it;
      }
      if (oldest == by_target.end()) break;
      drop(oldest);
    }
    return true;
  }

  void drop(std::map<std::string, Kept>::iterator it) {
    bytes -= bytes_of(it->second);
    by_target.erase(it);
  }
};

KeptAnswers& kept_answers() {
  static KeptAnswers kept;
  return kept;
}

bool is_text(const httplib::Response& res) {
  const std::string type = res.get_header_value("Content-Type");
  return type.starts_with("text/") || type.starts_with("application/json") ||
         type.starts_with("application/javascript") || type.starts_with("image/svg+xml");
}

void give_gzip(httplib::Response& res, const std::string& gzip) {
  res.body = gzip;
  res.headers.erase("Content-Length");
  res.set_header("Content-Length", std::to_string(res.body.size()));
  res.set_header("Content-Encoding", "gzip");
  res.set_header("Vary", "Accept-Encoding");
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  bool gzip = false, gzip_named = false, star = false;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semi = item.find(';');
    const std::string_view name = domain::trim(item.substr(0, semi));
    const bool taken = semi == std::string_view::npos || q_above_zero(item.substr(semi + 1));
    if (domain::iequals_ascii(name, "gzip") || domain::iequals_ascii(name, "x-gzip")) {
      gzip_named = true;
      gzip = gzip || taken;
    } else if (name == "*") {
      star = taken;
    }
  }
  return gzip_named ? gzip : star;
}

void note_gzip_acceptance(httplib::Request& req) {
  req.headers.erase(GZIP_NOTE);
  bool takes = false;
  const auto [from, to] = req.headers.equal_range("Accept-Encoding");
  for (auto it = from; it != to; ++it) takes = takes || accepts_gzip(it->second);
  if (takes) req.headers.emplace(GZIP_NOTE, "1");
}

void compress_big_answer(const httplib::Request& req, httplib::Response& res) {
  if (res.status != 200 || res.body.size() < MIN_COMPRESSED_ANSWER || !req.ranges.empty() ||
      !req.has_header(GZIP_NOTE) || res.has_header("Content-Encoding") || !is_text(res)) {
    return;
  }
  KeptAnswers& k = kept_answers();
  Kept seen;
  {
    std::lock_guard lock(k.mutex);
    if (auto it = k.by_target.find(req.target); it != k.by_target.end()) {
      it->second.used = ++k.clock;
      seen = it->second;
    }
  }
  // Compared without the lock: a page of megabytes.
  const bool same = seen.page && *seen.page == res.body;
  if (same && seen.gzip) {
    give_gzip(res, *seen.gzip);
    std::lock_guard lock(k.mutex);
    ++k.counts.reused;
    return;
  }
  if (same && seen.compressing) return;  // another request is compressing it: this one goes as it is
  std::shared_ptr<const std::string> page = same ? seen.page : std::make_shared<const std::string>(res.body);
  {
    std::lock_guard lock(k.mutex);
    auto it = k.by_target.find(req.target);
    if (!same) {
      // First sight of this text: kept (a page too big to be kept goes as it is every time),
      // and compressed if it comes again.
      if (it != k.by_target.end()) k.drop(it);
      if (!k.room_for(req.target, page->size(), true)) return;
      k.by_target[req.target] = Kept{page, nullptr, false, ++k.clock};
      k.bytes += page->size();
      return;
    }
    if (it == k.by_target.end() || it->second.page != page || it->second.compressing) return;  // moved on meanwhile
    it->second.used = ++k.clock;
    it->second.compressing = true;
  }
  auto gzip = gzip_of(*page);
  std::shared_ptr<const std::string> kept = gzip ? std::make_shared<const std::string>(std::move(*gzip)) : nullptr;
  {
    std::lock_guard lock(k.mutex);
    if (auto it = k.by_target.find(req.target); it != k.by_target.end() && it->second.page == page) {
      it->second.compressing = false;
      if (kept && k.room_for(req.target, kept->size(), false)) {
        it->second.gzip = kept;
        k.bytes += kept->size();
      } else {
        k.drop(it);  // no room for both: looked at anew next time
      }
    }
    if (kept) ++k.counts.compressed;
  }
  if (kept) give_gzip(res, *kept);
}

CompressedAnswers compressed_answers() {
  KeptAnswers& k = kept_answers();
  std::lock_guard lock(k.mutex);
  return k.counts;
}

}  // namespace kestrin::app
