#include "app/web/compressed_answers.hpp"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Raw deflate (no header) of the text at the level gzip_of uses. It ends on a byte boundary
// with a sync flush, so that more deflate data can follow it in one stream, or with the
// stream's final block. Nothing when zlib fails.
std::optional<std::string> raw_deflate(std::string_view text, bool final) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // Room for the stored-block worst case and the flush's marker.
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, final ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = final ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
  const auto written = zs.total_out;
  deflateEnd(&zs);
  if (!done) return std::nullopt;
  out.resize(written);
  return out;
}

std::uint32_t crc_of(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// A text with its raw deflate (sync-flushed unless it ends a page) and check sum.
struct Deflated {
  std::string text;
  std::string deflated;
  std::uint32_t crc = 0;
};

// A kept piece of page parts with its deflated form, and the head and tail last sent around it
// with theirs (most views of a page differ from the last in nothing, or in the head alone).
struct DeflatedPiece {
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const Deflated> deflated;  // its text left empty; nothing while one caller compresses it
  std::shared_ptr<const Deflated> head, tail;
  std::uint64_t used = 0;
};

constexpr std::size_t MAX_KEPT_PIECES = 4;

struct KeptPieces {
  std::mutex mutex;
  std::condition_variable compressed;
  std::vector<DeflatedPiece> pieces;
  std::uint64_t clock = 0;

  std::size_t bytes() const {
    std::size_t n = 0;
    for (const auto& p : pieces) {
      n += p.text->size() + (p.deflated ? p.deflated->deflated.size() : 0);
      for (const auto& d : {p.head, p.tail}) n += d ? d->text.size() + d->deflated.size() : 0;
    }
    return n;
  }
  DeflatedPiece* find(const std::shared_ptr<const std::string>& text) {
    for (auto& p : pieces)
      if (p.text == text) return &p;
    return nullptr;
  }
  // Lets go of pieces their pages no longer hold, then of the least recently used, until one
  // more of `adding` bytes fits; false when it can't.
  bool room_for(std::size_t adding) {
    if (adding > MAX_KEPT_ANSWER_BYTES) return false;
    std::erase_if(pieces, [](const DeflatedPiece& p) { return p.deflated && p.text.use_count() == 1; });
    while (pieces.size() >= MAX_KEPT_PIECES || bytes() + adding > MAX_KEPT_ANSWER_BYTES) {
      auto oldest = pieces.end();
      for (auto it = pieces.begin(); it != pieces.end(); ++it) {
        if (it->deflated && (oldest == pieces.end() || it->used < oldest->used)) oldest = it;
      }
      if (oldest == pieces.end()) return false;  // every one is being compressed
      pieces.erase(oldest);
    }
    return true;
  }
};

KeptPieces& kept_pieces() {
  static KeptPieces kept;
  return kept;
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

// The gzip body with its headers. After the routing the framework has set the length of the
// body that was there; before, it sets it itself once the handler is done.
void give_gzip(httplib::Response& res, std::string gzip, bool after_routing) {
  res.body = std::move(gzip);
  if (after_routing) {
    res.headers.erase("Content-Length");
    res.set_header("Content-Length", std::to_string(res.body.size()));
  }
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
    give_gzip(res, *seen.gzip, true);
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
  if (kept) give_gzip(res, *kept, true);
}

namespace {

// The deflated form of a kept piece with the head and tail last sent around it: kept, compressed
// now, or that of the caller compressing it, once it is done. Nothing when it can't be kept or
// compressed.
std::optional<DeflatedPiece> deflated_piece(const std::shared_ptr<const std::string>& text) {
  KeptPieces& k = kept_pieces();
  {
    std::unique_lock lock(k.mutex);
    while (true) {
      DeflatedPiece* found = k.find(text);
      if (!found) break;
      if (found->deflated) {
        found->used = ++k.clock;
        std::lock_guard counts(kept_answers().mutex);
        ++kept_answers().counts.reused;
        return *found;
      }
      k.compressed.wait(lock);
    }
    if (!k.room_for(text->size())) return std::nullopt;
    k.pieces.push_back(DeflatedPiece{text, nullptr, nullptr, nullptr, ++k.clock});
  }
  std::shared_ptr<Deflated> made;
  try {
    if (auto deflated = raw_deflate(*text, false)) {
      made = std::make_shared<Deflated>();
      made->deflated = std::move(*deflated);
      made->crc = crc_of(*text);
    }
  } catch (...) {
    made.reset();
  }
  std::lock_guard lock(k.mutex);
  DeflatedPiece* slot = k.find(text);
  std::optional<DeflatedPiece> out;
  if (made && slot) {
    slot->deflated = std::move(made);
    out = *slot;
    std::lock_guard counts(kept_answers().mutex);
    ++kept_answers().counts.compressed;
  } else if (slot) {
    std::erase_if(k.pieces, [&](const DeflatedPiece& p) { return p.text == text; });
  }
  k.compressed.notify_all();
  return out;
}

// The text deflated: the one given when it holds the same text, else compressed now.
std::shared_ptr<const Deflated> deflated_text(const std::string& text, bool final,
                                              const std::shared_ptr<const Deflated>& last) {
  if (last && last->text == text) return last;
  auto deflated = raw_deflate(text, final);
  if (!deflated) return nullptr;
  return std::make_shared<const Deflated>(Deflated{text, std::move(*deflated), crc_of(text)});
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// One gzip stream of head + kept + tail: the kept piece's deflate between the head's and the
// tail's (each part's back references stay within it, so the parts join on their byte
// boundaries), with the whole page's check sum and length.
std::optional<std::string> gzip_of_parts(const PageParts& page) {
  auto piece = deflated_piece(page.kept);
  if (!piece) return std::nullopt;
  auto head = deflated_text(page.head, false, piece->head);
  auto tail = deflated_text(page.tail, true, piece->tail);
  if (!head || !tail) return std::nullopt;
  if (head != piece->head || tail != piece->tail) {
    KeptPieces& k = kept_pieces();
    std::lock_guard lock(k.mutex);
    if (DeflatedPiece* slot = k.find(page.kept); slot && slot->deflated) {
      slot->head = head;
      slot->tail = tail;
    }
  }
  uLong crc = head->crc;
  crc = crc32_combine(crc, piece->deflated->crc, static_cast<z_off_t>(page.kept->size()));
  crc = crc32_combine(crc, tail->crc, static_cast<z_off_t>(page.tail.size()));
  static constexpr char HEADER[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 4, 3};  // deflate, fastest, Unix
  std::string out;
  out.reserve(sizeof HEADER + head->deflated.size() + piece->deflated->deflated.size() + tail->deflated.size() + 8);
  out.append(HEADER, sizeof HEADER);
  out += head->deflated;
  out += piece->deflated->deflated;
  out += tail->deflated;
  put_le32(out, static_cast<std::uint32_t>(crc));
  put_le32(out, static_cast<std::uint32_t>(page.size()));
  return out;
}

}  // namespace

void give_page_parts(const httplib::Request& req, httplib::Response& res, PageParts page) {
  if (page.kept && res.status == 200 && page.size() >= MIN_COMPRESSED_PARTS && req.ranges.empty() &&
      req.has_header(GZIP_NOTE) && !res.has_header("Content-Encoding") && is_text(res)) {
    if (auto gzip = gzip_of_parts(page)) {
      give_gzip(res, std::move(*gzip), false);
      return;
    }
  }
  res.body = page.text();
}

CompressedAnswers compressed_answers() {
  KeptAnswers& k = kept_answers();
  std::lock_guard lock(k.mutex);
  return k.counts;
}

}  // namespace kestrin::app
