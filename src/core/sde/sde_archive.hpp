#pragma once
// The static data archive: a ZIP file of JSON Lines members. Opening it, streaming a member
// line by line, reading a member into records, and the field rules every reader shares.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/seam.hpp"

struct zip;
struct zip_file;

namespace kestrin::core {

// An open archive (read only). Not shared between threads.
class SdeArchive {
 public:
  // The ZIP reader's text on failure (for example "Not a zip archive").
  static std::expected<SdeArchive, std::string> open(const std::filesystem::path& path);
  SdeArchive(SdeArchive&& other) noexcept : za_(other.za_) { other.za_ = nullptr; }
  SdeArchive& operator=(SdeArchive&& other) noexcept;
  SdeArchive(const SdeArchive&) = delete;
  SdeArchive& operator=(const SdeArchive&) = delete;
  ~SdeArchive();
  ::zip* raw() const { return za_; }

 private:
  explicit SdeArchive(::zip* za) : za_(za) {}
  ::zip* za_ = nullptr;
};

// The most one archive member may decode to, and one line of it, so a damaged or hostile
// archive (a member that inflates to gigabytes, a record of one endless line) can't take the
// import's memory. The largest real member is near 150 MiB and its longest record a few KiB.
inline constexpr std::size_t SDE_MEMBER_MAX_BYTES = std::size_t{512} * 1024 * 1024;
inline constexpr std::size_t SDE_LINE_MAX_BYTES = std::size_t{16} * 1024 * 1024;
// The most what is kept of one member may take in memory: the trees of the records a reader
// keeps (as domain::JsonTreeBudget counts them, with their slots in the member's lists), the
// rows a reader makes of the lines, and the text of a member held whole. Bytes alone don't bound
// it: a member of nothing but "{}" lines, 512 MiB that compress to well under a megabyte, would
// keep some 16 GiB of records. Of a full-size archive "typeDogma.jsonl" keeps the most, its text
// and records some 85 MiB, and "types.jsonl" 46 MiB (bench/sde_import_bench prints them all);
// read whole, without the readers' filters, either would keep some 270 MiB.
inline constexpr std::size_t SDE_MEMBER_KEPT_MAX_BYTES = std::size_t{512} * 1024 * 1024;
// The most what one import keeps of all its members together may take, counted the same way.
// The sync reads some twenty members side by side and keeps their records until the writers
// have them, so the bound of each member alone would let an archive whose every member keeps
// nearly that much (each well under a megabyte compressed) take some 10 GiB. A full-size
// import keeps some 212 MiB in all (bench/sde_import_bench prints the sum).
inline constexpr std::size_t SDE_IMPORT_KEPT_MAX_BYTES = std::size_t{1024} * 1024 * 1024;
struct SdeReadCaps {
  std::size_t member_bytes = 0;       // 0: SDE_MEMBER_MAX_BYTES
  std::size_t line_bytes = 0;         // 0: SDE_LINE_MAX_BYTES
  std::size_t kept_bytes = 0;         // 0: SDE_MEMBER_KEPT_MAX_BYTES
  std::size_t import_kept_bytes = 0;  // 0: SDE_IMPORT_KEPT_MAX_BYTES
};
// Test seam: smaller caps for the members opened while it is set.
Seam<SdeReadCaps>& sde_read_caps_seam();
using ScopedSdeReadCaps = ScopedSeam<&sde_read_caps_seam>;

// What one import keeps of all its members, charged by the budgets of its members as they
// keep it, from many threads at once, against the bound of SDE_IMPORT_KEPT_MAX_BYTES (or the
// caps seam's when it is set).
class SdeImportBudget {
 public:
  SdeImportBudget();
  SdeImportBudget(const SdeImportBudget&) = delete;
  SdeImportBudget& operator=(const SdeImportBudget&) = delete;
  // Adds `bytes`; false once the import has passed its bound (and from then on).
  bool charge(std::size_t bytes) { return spent_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= bound_; }
  bool passed() const { return spent() > bound_; }
  std::size_t spent() const { return spent_.load(std::memory_order_relaxed); }
  std::size_t bound() const { return bound_; }
  // "the static data holds too many values (more than {bound} once read)"
  std::string refusal() const;

 private:
  std::size_t bound_;
  std::atomic<std::size_t> spent_{0};
};

// Makes `budget` the import budget of the member budgets made on this thread while it lives
// (nullptr: none). Scopes nest; a thread an import starts takes the scope of the thread that
// started it.
class SdeImportScope {
 public:
  explicit SdeImportScope(SdeImportBudget* budget);
  ~SdeImportScope();
  SdeImportScope(const SdeImportScope&) = delete;
  SdeImportScope& operator=(const SdeImportScope&) = delete;
  // The import budget of this thread, or nullptr.
  static SdeImportBudget* current();

 private:
  SdeImportBudget* previous_;
};

// What is kept of one member, charged as it is kept, from several threads at once, against
// the bound of SDE_MEMBER_KEPT_MAX_BYTES (or the caps seam's when it is set), and against the
// import budget of the thread that made it, when there is one. A read outside an import is
// held to the member's bound alone.
class SdeMemberBudget {
 public:
  SdeMemberBudget();
  SdeMemberBudget(const SdeMemberBudget&) = delete;
  SdeMemberBudget& operator=(const SdeMemberBudget&) = delete;
  // Adds `bytes` to the member and to its import, unless `charged` is that import (it holds
  // them already: text another budget of the member read ahead); false once the member or
  // its import has passed its bound (and from then on).
  bool charge(std::size_t bytes, const SdeImportBudget* charged = nullptr) {
    if (spent_.fetch_add(bytes, std::memory_order_relaxed) + bytes > bound_) return false;
    return import_ == nullptr || import_ == charged || import_->charge(bytes);
  }
  std::size_t spent() const { return spent_.load(std::memory_order_relaxed); }
  std::size_t bound() const { return bound_; }
  SdeImportBudget* import() const { return import_; }
  // Whether the import this member is read for has passed its bound: the member's read
  // stops, as every other member's does.
  bool import_passed() const { return import_ != nullptr && import_->passed(); }
  // "the member holds too many values (more than {bound} once read)", or the import's
  // refusal when it is the import that passed its bound.
  std::string refusal() const;

 private:
  std::size_t bound_;
  SdeImportBudget* import_;
  std::atomic<std::size_t> spent_{0};
};

// Test and benchmark seam: told what each member read whole without a fault kept, from the
// reading thread.
using SdeMemberKept = std::function<void(std::string_view member, std::size_t kept_bytes)>;
Seam<SdeMemberKept>& sde_member_kept_seam();
using ScopedSdeMemberKept = ScopedSeam<&sde_member_kept_seam>;

// One member read through an 8192-byte buffer, one line at a time. A line ends at "\n";
// the "\n" and a "\r" before it are not part of the line. Each line is checked to be UTF-8;
// the ZIP reader checks the member's CRC when its end is reached.
class SdeMemberLines {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  // Finds the member by its exact name; the error is the ZIP reader's text.
  static std::expected<SdeMemberLines, std::string> open(const SdeArchive& archive, std::string_view name);
  SdeMemberLines(SdeMemberLines&& other) noexcept;
  SdeMemberLines& operator=(SdeMemberLines&&) = delete;
  SdeMemberLines(const SdeMemberLines&) = delete;
  ~SdeMemberLines();

  // true with the next line in `line` (valid until the next call); false at the end of the
  // member; an error text (read error, CRC mismatch, a line that is not UTF-8, a line or a
  // member past its cap) otherwise.
  std::expected<bool, std::string> next(std::string_view& line);
  // The number of the line last returned, from 1.
  std::size_t line_number() const { return line_no_; }

 private:
  explicit SdeMemberLines(::zip_file* zf);
  ::zip_file* zf_ = nullptr;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  std::string line_;
  std::size_t line_no_ = 0;
  std::size_t decoded_ = 0;
  std::size_t member_cap_ = SDE_MEMBER_MAX_BYTES;
  std::size_t line_cap_ = SDE_LINE_MAX_BYTES;
};

// True when a line is empty or made only of Unicode white space (the line is valid UTF-8).
bool sde_blank_line(std::string_view line);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view sde_trim(std::string_view text);

// The parser's text for one line that is not exactly one JSON value.
std::string sde_json_error_text(const nlohmann::json::exception& e, std::size_t line_no);
// The same from the reader's text (domain::parse_json_value).
std::string sde_json_error_text(std::string_view what, std::size_t line_no);

// Drops what a reader never looks at, so it holds only what it reads: top-level members not
// in `keep` (all are kept when `keep` is empty); within the kept members named in
// `english_only` whose value is an object, every member but "en"; when `keep_record` is set,
// every parsed record for which it returns false; and when `keep_id` is set, every record
// whose id (sde_record_id of the record as kept) it refuses, before the rest of the record is
// built. The predicates may be called from several threads at once. Every line is still
// parsed and checked.
struct SdeMemberFilter {
  std::vector<std::string> keep;
  std::vector<std::string> english_only;
  std::function<bool(const nlohmann::json&)> keep_record = nullptr;
  std::function<bool(std::optional<std::int64_t>)> keep_id = nullptr;
};

// The filter that keeps everything either filter keeps: the members of both (all when either
// keeps all), an English-only member only where both that keep it keep it English-only, and
// every record either keeps (its predicates see the record as the union keeps it).
SdeMemberFilter sde_filter_union(const SdeMemberFilter& a, const SdeMemberFilter& b);

// The records of one member as several readers share them.
using SdeRecords = std::shared_ptr<const std::vector<nlohmann::json>>;

// Non-blank lines of one member, in file order, handed to a parser together.
struct SdeLineBatch {
  std::string text;                                        // the lines back to back, then spare bytes for the parser
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length in text
  std::vector<std::size_t> numbers;                        // member line numbers
  std::size_t size() const { return spans.size(); }
  std::string_view line(std::size_t i) const;
};

// Parses batches of lines: called from several threads at once, each batch once, with its
// index in file order. Returns the error text of the batch's first bad line, or nothing. What
// it keeps of the member it charges to budget() as it keeps it, and stops with the budget's
// refusal once that has passed its bound.
class SdeBatchSink {
 public:
  virtual ~SdeBatchSink() = default;
  virtual std::optional<std::string> parse(std::size_t index, const SdeLineBatch& batch) = 0;
  SdeMemberBudget& budget() { return budget_; }

 private:
  SdeMemberBudget budget_;
};

// Which error of a member with several wins: `read_first`, a read error, CRC mismatch or
// non-UTF-8 line anywhere over any line that does not parse, as when the member is read whole
// before it is parsed; `file_order`, whichever comes first in the member (a CRC mismatch shows
// at its end).
enum class SdeErrorOrder { read_first, file_order };

// Streams a member to `sink` in batches, parsed on up to four worker threads while the next
// lines are decompressed; at most two batches per worker wait, so the member is never held
// whole as text. The error is "{member}: {cause}".
std::expected<void, std::string> sde_stream_member(const SdeArchive& archive, std::string_view name, SdeBatchSink& sink,
                                                   SdeErrorOrder order = SdeErrorOrder::read_first);

// A member's lines read whole and checked, to be parsed once what to keep of them is known.
struct SdeMemberText {
  std::string name;
  std::vector<SdeLineBatch> batches;
  std::size_t held = 0;               // the memory the batches take, charged to the member's budget
  SdeImportBudget* import = nullptr;  // the import budget `held` is charged to, if any
};
// Reads the member; "{member}: {cause}" on a read error, CRC mismatch, non-UTF-8 line, or
// text that would take more than the member's budget, or its import's, to hold.
std::expected<SdeMemberText, std::string> sde_member_text(const SdeArchive& archive, std::string_view name);
// Parses the text on up to four threads, its held memory charged to the sink's budget before
// anything it keeps; the first bad line's "{member}: {cause}".
std::expected<void, std::string> sde_parse_member_text(const SdeMemberText& text, SdeBatchSink& sink);

// The rows a line parser makes of a member's lines: none or one per line, in file order.
// `parse_line(line, line_no, heap)` returns the row, nothing to skip the line, or the line's
// error text; it is called from several threads at once. It adds to `heap` (0 at the call)
// what the row holds outside itself. Each row kept is charged with that and its slots in the
// lists that hold it (the batch's, at most twice its rows, and the member's).
template <class T>
class SdeRowSink final : public SdeBatchSink {
 public:
  using ParseLine =
      std::function<std::expected<std::optional<T>, std::string>(std::string_view, std::size_t, std::size_t&)>;
  explicit SdeRowSink(ParseLine parse_line) : parse_line_(std::move(parse_line)) {}

  std::optional<std::string> parse(std::size_t index, const SdeLineBatch& batch) override {
    if (!budget().charge(2 * sizeof(std::vector<T>))) return budget().refusal();
    std::vector<T> rows;
    rows.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      std::size_t heap = 0;
      auto row = parse_line_(batch.line(i), batch.numbers[i], heap);
      if (!row) return std::move(row.error());
      if (!*row) continue;
      if (!budget().charge(3 * sizeof(T) + heap)) return budget().refusal();
      rows.push_back(std::move(**row));
    }
    // A batch whose lines were mostly dropped lets go of the slots it reserved for them.
    if (rows.capacity() > 2 * rows.size()) rows.shrink_to_fit();
    std::lock_guard lock(mutex_);
    if (batches_.size() <= index) batches_.resize(index + 1);
    batches_[index] = std::move(rows);
    return std::nullopt;
  }

  // Every row, in file order (once the parse is over).
  std::vector<T> take() {
    std::size_t total = 0;
    for (const auto& b : batches_) total += b.size();
    std::vector<T> out;
    out.reserve(total);
    for (auto& b : batches_) {
      for (auto& row : b) out.push_back(std::move(row));
      b = {};
    }
    batches_.clear();
    return out;
  }

 private:
  ParseLine parse_line_;
  std::mutex mutex_;
  std::vector<std::vector<T>> batches_;
};

// The records of one member, one per non-blank line, in file order; or "{member}: {cause}".
// A read error, CRC mismatch or non-UTF-8 line anywhere in the member takes precedence over
// a line that is not JSON, as when the member is read whole before it is parsed.
std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeArchive& archive,
                                                                         std::string_view name);
std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeArchive& archive,
                                                                         std::string_view name,
                                                                         const SdeMemberFilter& filter);
// The same records of text read ahead with sde_member_text.
std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeMemberText& text,
                                                                         const SdeMemberFilter& filter);

// Field rules. A record that is no object has no fields.
const nlohmann::json* sde_field(const nlohmann::json& record, std::string_view key);
// integer: a JSON integer (no fraction or exponent) that fits a signed 64-bit value.
std::optional<std::int64_t> sde_integer(const nlohmann::json* value);
std::optional<std::int64_t> sde_integer(const nlohmann::json& record, std::string_view key);
std::int64_t sde_integer_or_0(const nlohmann::json& record, std::string_view key);
// number: any JSON number as a 64-bit float.
std::optional<double> sde_number(const nlohmann::json* value);
std::optional<double> sde_number(const nlohmann::json& record, std::string_view key);
double sde_number_or_0(const nlohmann::json& record, std::string_view key);
// true flag: the literal true only.
bool sde_true_flag(const nlohmann::json& record, std::string_view key);
// English name: the string at "/name/en" (an empty string counts); no fall-back.
const std::string* sde_name(const nlohmann::json& record);
// record id: `_key` by the integer rule.
std::optional<std::int64_t> sde_record_id(const nlohmann::json& record);
// The field itself when it is a non-empty string, else its "en" member when that is a
// non-empty string, else nothing.
std::optional<std::string> sde_english_name(const nlohmann::json& record, std::string_view key);

}  // namespace kestrin::core
