#include "core/sde/sde_archive.hpp"

#include "core/answer_json.hpp"
#include "domain/json_read.hpp"

#include <fmt/format.h>
#include <simdjson.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrin::core {
namespace {

std::string zip_code_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

// Decodes one code point of valid UTF-8 at s[i], advancing i.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<std::uint8_t>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string member_error(std::string_view name, std::string_view cause) {
  std::string out(name);
  out += ": ";
  out += cause;
  return out;
}

}  // namespace

// ---- archive ------------------------------------------------------------------------------

std::expected<SdeArchive, std::string> SdeArchive::open(const std::filesystem::path& path) {
  int code = 0;
  ::zip* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return std::unexpected(zip_code_text(code));
  return SdeArchive(za);
}

SdeArchive& SdeArchive::operator=(SdeArchive&& other) noexcept {
  if (this != &other) {
    if (za_) zip_discard(za_);
    za_ = other.za_;
    other.za_ = nullptr;
  }
  return *this;
}

SdeArchive::~SdeArchive() {
  if (za_) zip_discard(za_);
}

// ---- member lines -------------------------------------------------------------------------

Seam<SdeReadCaps>& sde_read_caps_seam() {
  static Seam<SdeReadCaps> seam;
  return seam;
}

SdeImportBudget::SdeImportBudget() : bound_(SDE_IMPORT_KEPT_MAX_BYTES) {
  if (const std::size_t cap = sde_read_caps_seam().get().import_kept_bytes; cap != 0) bound_ = cap;
}

std::string SdeImportBudget::refusal() const { return "the static data " + too_many_values_words(bound_); }

namespace {
thread_local SdeImportBudget* current_import = nullptr;
}  // namespace

SdeImportScope::SdeImportScope(SdeImportBudget* budget) : previous_(std::exchange(current_import, budget)) {}

SdeImportScope::~SdeImportScope() { current_import = previous_; }

SdeImportBudget* SdeImportScope::current() { return current_import; }

SdeMemberBudget::SdeMemberBudget() : bound_(SDE_MEMBER_KEPT_MAX_BYTES), import_(current_import) {
  if (const std::size_t cap = sde_read_caps_seam().get().kept_bytes; cap != 0) bound_ = cap;
}

std::string SdeMemberBudget::refusal() const {
  if (spent() <= bound_ && import_passed()) return import_->refusal();
  return "the member " + too_many_values_words(bound_);
}

Seam<SdeMemberKept>& sde_member_kept_seam() {
  static Seam<SdeMemberKept> seam;
  return seam;
}

namespace {

std::string mib_text(std::size_t bytes) {
  constexpr std::size_t MiB = 1024 * 1024;
  return bytes % MiB == 0 ? std::to_string(bytes / MiB) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

SdeMemberLines::SdeMemberLines(::zip_file* zf) : zf_(zf), buf_(BUFFER_SIZE) {
  const SdeReadCaps caps = sde_read_caps_seam().get();
  if (caps.member_bytes != 0) member_cap_ = caps.member_bytes;
  if (caps.line_bytes != 0) line_cap_ = caps.line_bytes;
}

SdeMemberLines::SdeMemberLines(SdeMemberLines&& other) noexcept
    : zf_(other.zf_),
      buf_(std::move(other.buf_)),
      pos_(other.pos_),
      len_(other.len_),
      eof_(other.eof_),
      line_(std::move(other.line_)),
      line_no_(other.line_no_),
      decoded_(other.decoded_),
      member_cap_(other.member_cap_),
      line_cap_(other.line_cap_) {
  other.zf_ = nullptr;
}

SdeMemberLines::~SdeMemberLines() {
  if (zf_) zip_fclose(zf_);
}

std::expected<SdeMemberLines, std::string> SdeMemberLines::open(const SdeArchive& archive, std::string_view name) {
  std::string n(name);
  zip_int64_t index = zip_name_locate(archive.raw(), n.c_str(), 0);
  if (index < 0) return std::unexpected(std::string(zip_strerror(archive.raw())));
  ::zip_file* zf = zip_fopen_index(archive.raw(), static_cast<zip_uint64_t>(index), 0);
  if (zf == nullptr) return std::unexpected(std::string(zip_strerror(archive.raw())));
  return SdeMemberLines(zf);
}

std::expected<bool, std::string> SdeMemberLines::next(std::string_view& line) {
  // A line that lies whole in the buffer is handed out where it lies; one that runs over the
  // end of the buffer is gathered in line_.
  line_.clear();
  bool gathered = false;
  while (true) {
    if (pos_ == len_) {
      if (eof_) {
        if (!gathered) return false;  // nothing after the last "\n"
        line = line_;
        break;
      }
      zip_int64_t n = zip_fread(zf_, buf_.data(), buf_.size());
      if (n < 0) return std::unexpected(std::string(zip_file_strerror(zf_)));
      decoded_ += static_cast<std::size_t>(n);
      if (decoded_ > member_cap_) {
        return std::unexpected("the static-data member is larger than " + mib_text(member_cap_));
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      if (n == 0) eof_ = true;
      continue;
    }
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    if (nl == nullptr) {
      line_.append(start, len_ - pos_);
      gathered = true;
      pos_ = len_;
      if (line_.size() > line_cap_) {
        return std::unexpected("line " + std::to_string(line_no_ + 1) + " is longer than " + mib_text(line_cap_));
      }
      continue;
    }
    auto take = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
    pos_ += take + 1;
    if (gathered) {
      line_.append(start, take);
      if (line_.size() > line_cap_) {
        return std::unexpected("line " + std::to_string(line_no_ + 1) + " is longer than " + mib_text(line_cap_));
      }
      line = line_;
    } else {
      line = std::string_view(start, take);
    }
    break;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++line_no_;
  // The same strict rule as domain::is_valid_utf8, checked many bytes at a time.
  if (!simdjson::validate_utf8(line.data(), line.size())) {
    return std::unexpected("line " + std::to_string(line_no_) + " is not valid UTF-8");
  }
  return true;
}

bool sde_blank_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (!is_unicode_space(next_code_point(line, i))) return false;
  }
  return true;
}

std::string_view sde_trim(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    if (!is_unicode_space(next_code_point(text, i))) {
      i = at;
      break;
    }
  }
  text.remove_prefix(std::min(i, text.size()));
  // Trailing white space: find the last code point that is not white space.
  std::size_t end = 0;
  std::size_t j = 0;
  while (j < text.size()) {
    if (!is_unicode_space(next_code_point(text, j))) end = std::min(j, text.size());
  }
  return text.substr(0, end);
}

std::string sde_json_error_text(const nlohmann::json::exception& e, std::size_t line_no) {
  return sde_json_error_text(std::string_view(e.what()), line_no);
}

std::string sde_json_error_text(std::string_view what, std::size_t line_no) {
  // The library's text reads "[json.exception.parse_error.101] parse error at line 1, column 5:
  // syntax error ..."; each record is one line, so the member's line number replaces "line 1".
  if (auto close = what.find("] "); close != std::string_view::npos && what.starts_with("[json.exception.")) {
    what.remove_prefix(close + 2);
  }
  if (auto col = what.find("column "); col != std::string_view::npos && what.starts_with("parse error at line ")) {
    return fmt::format("parse error at line {}, {}", line_no, what.substr(col));
  }
  return fmt::format("line {}: {}", line_no, what);
}

// ---- member reader ------------------------------------------------------------------------

std::string_view SdeLineBatch::line(std::size_t i) const { return {text.data() + spans[i].first, spans[i].second}; }

SdeMemberFilter sde_filter_union(const SdeMemberFilter& a, const SdeMemberFilter& b) {
  auto keeps = [](const SdeMemberFilter& f, std::string_view field) {
    return f.keep.empty() || contains(f.keep, field);
  };
  SdeMemberFilter out;
  if (!a.keep.empty() && !b.keep.empty()) {
    out.keep = a.keep;
    for (const auto& k : b.keep) {
      if (!contains(out.keep, k)) out.keep.push_back(k);
    }
  }
  for (const auto* list : {&a.english_only, &b.english_only}) {
    for (const auto& f : *list) {
      bool english_in_a = !keeps(a, f) || contains(a.english_only, f);
      bool english_in_b = !keeps(b, f) || contains(b.english_only, f);
      if (english_in_a && english_in_b && !contains(out.english_only, f)) out.english_only.push_back(f);
    }
  }
  auto keeps_all_records = [](const SdeMemberFilter& f) { return !f.keep_record && !f.keep_id; };
  if (keeps_all_records(a) || keeps_all_records(b)) return out;
  if (!a.keep_record && !b.keep_record) {
    out.keep_id = [ka = a.keep_id, kb = b.keep_id](std::optional<std::int64_t> id) { return ka(id) || kb(id); };
    return out;
  }
  auto passes = [](const SdeMemberFilter& f, const nlohmann::json& r) {
    return (!f.keep_id || f.keep_id(sde_record_id(r))) && (!f.keep_record || f.keep_record(r));
  };
  out.keep_record = [a, b, passes](const nlohmann::json& r) { return passes(a, r) || passes(b, r); };
  return out;
}

namespace {

constexpr std::size_t BATCH_LINES = 512;
constexpr std::size_t BATCH_BYTES = 1u << 20;

// Ends a batch: spare bytes after the last line let simdjson read every line where it lies.
void close_batch(SdeLineBatch& batch) { batch.text.append(simdjson::SIMDJSON_PADDING, ' '); }

unsigned parse_workers() {
  unsigned n = std::thread::hardware_concurrency();
  return n <= 1 ? 0 : std::min(4u, n);
}

std::optional<std::string> parse_one(SdeBatchSink& sink, std::size_t index, const SdeLineBatch& batch) {
  try {
    return sink.parse(index, batch);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// The first error of the batches, by batch index.
class BatchErrors {
 public:
  void add(std::size_t index, std::optional<std::string> error) {
    if (!error) return;
    std::lock_guard lock(mutex_);
    if (!first_ || index < first_->first) first_.emplace(index, std::move(*error));
  }
  std::optional<std::string> first() const {
    std::lock_guard lock(mutex_);
    if (!first_) return std::nullopt;
    return first_->second;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::size_t, std::string>> first_;
};

// Parses batches on a few worker threads while the caller decompresses the next lines. At
// most two batches per worker wait, so a member is never held whole as text.
class BatchWorkers {
 public:
  BatchWorkers(SdeBatchSink& sink, BatchErrors& errors, unsigned workers)
      : sink_(sink), errors_(errors), max_waiting_(2 * workers) {
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop();  // the threads already started end before the error leaves
      throw;
    }
  }
  ~BatchWorkers() { stop(); }
  BatchWorkers(const BatchWorkers&) = delete;
  BatchWorkers& operator=(const BatchWorkers&) = delete;

  void submit(std::size_t index, SdeLineBatch batch) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return queue_.size() < max_waiting_; });
    queue_.emplace_back(index, std::move(batch));
    work_.notify_one();
  }

  // Waits for every batch submitted.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    threads_.clear();  // joins once the queue is empty
  }

 private:
  void work() {
    while (true) {
      std::pair<std::size_t, SdeLineBatch> job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      space_.notify_one();
      errors_.add(job.first, parse_one(sink_, job.first, job.second));
    }
  }

  SdeBatchSink& sink_;
  BatchErrors& errors_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable space_;
  std::deque<std::pair<std::size_t, SdeLineBatch>> queue_;
  std::size_t max_waiting_ = 2;
  bool closing_ = false;
  std::vector<std::jthread> threads_;
};

// Hands batches to the sink: on worker threads from the first full batch on, here when there
// is only one batch or no thread to be had.
class BatchRun {
 public:
  explicit BatchRun(SdeBatchSink& sink) : sink_(sink) {}

  void submit(SdeLineBatch batch) {
    close_batch(batch);
    const std::size_t index = count_++;
    if (!workers_ && !inline_only_) {
      unsigned n = parse_workers();
      if (n == 0) {
        inline_only_ = true;
      } else {
        try {
          workers_.emplace(sink_, errors_, n);
        } catch (const std::system_error&) {
          inline_only_ = true;  // no threads to be had: parse here
        }
      }
    }
    if (workers_) {
      workers_->submit(index, std::move(batch));
    } else {
      errors_.add(index, parse_one(sink_, index, batch));
    }
  }

  // The last batch, parsed here unless workers already run.
  void submit_last(SdeLineBatch batch) {
    if (batch.spans.empty()) return;
    if (!workers_) inline_only_ = true;
    submit(std::move(batch));
  }

  // Waits for every batch; the first error in file order.
  std::optional<std::string> finish() {
    if (workers_) workers_->stop();
    return errors_.first();
  }

 private:
  SdeBatchSink& sink_;
  BatchErrors errors_;
  std::optional<BatchWorkers> workers_;
  bool inline_only_ = false;
  std::size_t count_ = 0;
};

bool batch_full(const SdeLineBatch& batch) {
  return batch.spans.size() >= BATCH_LINES || batch.text.size() >= BATCH_BYTES;
}

void add_line(SdeLineBatch& batch, std::string_view line, std::size_t number) {
  batch.spans.emplace_back(batch.text.size(), line.size());
  batch.numbers.push_back(number);
  batch.text.append(line);
}

// The memory a batch takes as it is held: its text, its line lists and its slot in a list of
// batches (at most twice its size).
std::size_t held_bytes(const SdeLineBatch& batch) {
  return batch.text.capacity() + batch.spans.capacity() * sizeof(batch.spans[0]) +
         batch.numbers.capacity() * sizeof(batch.numbers[0]) + 2 * sizeof(SdeLineBatch);
}

void tell_kept(std::string_view name, SdeBatchSink& sink) {
  if (const SdeMemberKept kept = sde_member_kept_seam().get()) kept(name, sink.budget().spent());
}

// The parser of this thread, kept from line to line (it grows to the longest line seen). It
// refuses nesting deeper than the program's JSON reader allows; such a line goes to that reader,
// which words the error.
simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    // Should this fail, the first parse tries again and reports the shortage.
    const simdjson::error_code allocated =
        p.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, domain::JSON_MAX_DEPTH + 1);
    (void)allocated;
    return p;
  }();
  return parser;
}

// Thrown by the parse of a line the program's JSON reader would refuse, with the reader's words.
struct LineRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A line nested deeper than the program's JSON reader allows.
struct LineTooDeep : LineRefused {
  LineTooDeep() : LineRefused(std::string(domain::JSON_TOO_DEEP)) {}
};

// A line whose tree would take more memory than a line within the cap may (the budget of an
// answer as large as the line cap).
struct LineTooBig : LineRefused {
  explicit LineTooBig(std::size_t bound) : LineRefused("the line " + too_many_values_words(bound)) {}
};

// What the tree of one line may cost, and which of its open containers are arrays (by depth).
struct LineBudget {
  domain::JsonTreeBudget tree{answer_tree_budget(SDE_LINE_MAX_BYTES)};
  std::array<bool, domain::JSON_MAX_DEPTH + 1> arrays{};
  void charge(bool within) const {
    if (!within) throw LineTooBig(tree.bound());
  }
};

// A value read by simdjson as the JSON library holds it when it parses the same text: an
// integer written without a minus sign is unsigned, and of a repeated member the last counts.
// An array's slots are charged with the array, so its elements are charged as outside one.
nlohmann::json to_json(simdjson::dom::element value, LineBudget& budget) {
  using Type = simdjson::dom::element_type;
  const Type type = value.type();
  if (type != Type::OBJECT && type != Type::ARRAY && type != Type::STRING) budget.charge(budget.tree.scalar(false));
  switch (type) {
    case Type::OBJECT: {
      budget.charge(budget.tree.container(true, false));
      nlohmann::json out(nlohmann::json::value_t::object);
      simdjson::dom::object object = value.get_object().value_unsafe();
      for (auto field : object) {
        budget.charge(budget.tree.member(field.key.size()));
        out[std::string(field.key)] = to_json(field.value, budget);
      }
      return out;
    }
    case Type::ARRAY: {
      simdjson::dom::array array = value.get_array().value_unsafe();
      budget.charge(budget.tree.container(false, false) && budget.tree.elements(array.size()));
      nlohmann::json out(nlohmann::json::value_t::array);
      auto& elements = out.get_ref<nlohmann::json::array_t&>();
      elements.reserve(array.size());
      for (auto element : array) elements.push_back(to_json(element, budget));
      return out;
    }
    case Type::STRING: {
      const std::string_view text = value.get_string().value_unsafe();
      budget.charge(budget.tree.string(text.size(), false));
      return std::string(text);
    }
    case Type::INT64: {
      std::int64_t v = value.get_int64().value_unsafe();
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return v;
    }
    case Type::UINT64: return value.get_uint64().value_unsafe();
    case Type::DOUBLE: return value.get_double().value_unsafe();
    case Type::BOOL: return value.get_bool().value_unsafe();
    case Type::NULL_VALUE: return nullptr;
  }
  return nullptr;
}

// The record as the filter keeps it (see FilteredLineSax).
nlohmann::json to_filtered_json(simdjson::dom::element value, const SdeMemberFilter& filter, LineBudget& budget) {
  if (!value.is_object() || (filter.keep.empty() && filter.english_only.empty())) return to_json(value, budget);
  budget.charge(budget.tree.container(true, false));
  nlohmann::json out(nlohmann::json::value_t::object);
  simdjson::dom::object object = value.get_object().value_unsafe();
  for (auto field : object) {
    if (!filter.keep.empty() && !contains(filter.keep, field.key)) continue;
    budget.charge(budget.tree.member(field.key.size()));
    if (field.value.is_object() && contains(filter.english_only, field.key)) {
      budget.charge(budget.tree.container(true, false));
      nlohmann::json english(nlohmann::json::value_t::object);
      simdjson::dom::object names = field.value.get_object().value_unsafe();
      for (auto name : names) {
        if (name.key != "en") continue;
        budget.charge(budget.tree.member(name.key.size()));
        english["en"] = to_json(name.value, budget);
      }
      out[std::string(field.key)] = std::move(english);
    } else {
      out[std::string(field.key)] = to_json(field.value, budget);
    }
  }
  return out;
}

// The id of a record as the filter keeps it, read from simdjson's value: `_key` by the
// integer rule (of a repeated `_key` the last), nothing when the filter drops `_key`.
std::optional<std::int64_t> kept_record_id(simdjson::dom::element value, const SdeMemberFilter& filter) {
  if (!value.is_object() || (!filter.keep.empty() && !contains(filter.keep, "_key"))) return std::nullopt;
  std::optional<std::int64_t> id;
  simdjson::dom::object object = value.get_object().value_unsafe();
  for (auto field : object) {
    if (field.key != "_key") continue;
    id.reset();
    if (field.value.type() == simdjson::dom::element_type::INT64) id = field.value.get_int64().value_unsafe();
  }
  return id;
}

// Builds the tree of a line as the JSON library reads it, with the member filter applied as
// the line is read: a dropped member's value is read (its errors, its nesting and its cost count
// as the line's) but never built, so no end of a container goes back over what it holds. Its
// errors are the library's own, thrown as they are met.
class FilteredLineSax {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  FilteredLineSax(nlohmann::json& root, const SdeMemberFilter* filter, LineBudget& budget)
      : dom_(root), filter_(filter), budget_(budget) {}

  bool null() { return scalar() || dom_.null(); }
  bool boolean(bool v) { return scalar() || dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return scalar() || dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return scalar() || dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return scalar() || dom_.number_float(v, s); }
  bool string(string_t& v) {
    budget_.charge(budget_.tree.string(v.size(), in_array()));
    return dropped_value() || dom_.string(v);
  }
  bool binary(binary_t& v) { return dropped_value() || dom_.binary(v); }
  bool start_object(std::size_t n) { return open(false) || dom_.start_object(n); }
  bool start_array(std::size_t n) { return open(true) || dom_.start_array(n); }
  bool end_object() { return close() || dom_.end_object(); }
  bool end_array() { return close() || dom_.end_array(); }
  bool key(string_t& name) {
    budget_.charge(budget_.tree.member(name.size()));
    if (skip_from_ >= 0) return true;
    drop_next_ = !kept(name);
    return drop_next_ || dom_.key(name);
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;
  }

 private:
  bool in_array() const { return depth_ > 0 && budget_.arrays[depth_ - 1]; }

  // Of the root object's members those the filter keeps; of an English-only member's, "en".
  bool kept(const string_t& name) {
    if (filter_ == nullptr) return true;
    if (depth_ == 1) {
      english_only_ = contains(filter_->english_only, name);
      return filter_->keep.empty() || contains(filter_->keep, name);
    }
    return depth_ != 2 || !english_only_ || name == "en";
  }
  // Each returns true when the event is not to reach the tree: it is part of a dropped value.
  bool dropped_value() {
    if (skip_from_ >= 0) return true;
    return std::exchange(drop_next_, false);
  }
  bool scalar() {
    budget_.charge(budget_.tree.scalar(in_array()));
    return dropped_value();
  }
  bool open(bool array) {
    if (depth_ >= domain::JSON_MAX_DEPTH) throw LineTooDeep();
    budget_.charge(budget_.tree.container(!array, in_array()));
    budget_.arrays[static_cast<std::size_t>(depth_)] = array;
    if (skip_from_ < 0 && std::exchange(drop_next_, false)) skip_from_ = depth_;
    ++depth_;
    return skip_from_ >= 0;
  }
  bool close() {
    --depth_;
    if (skip_from_ < 0) return false;
    if (skip_from_ == depth_) skip_from_ = -1;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
  const SdeMemberFilter* filter_;
  LineBudget& budget_;
  int depth_ = 0;              // containers open
  int skip_from_ = -1;         // the depth a dropped container opened at, while it is read
  bool drop_next_ = false;     // the value after a dropped member's name is to be dropped
  bool english_only_ = false;  // the root object's member last named is English only
};

// One line, or nothing when the filter drops the record. simdjson reads what it accepts
// (every value checked, nesting limited); a line it refuses goes to the JSON library, which
// takes what it accepts the same way and words the error of the rest.
// `heap` is what the tree takes outside the record itself, as the line's budget counts it.
std::optional<nlohmann::json> parse_line(std::string_view line, const SdeMemberFilter* filter, std::size_t& heap) {
  std::optional<nlohmann::json> record;
  LineBudget budget;
  auto parsed = thread_parser().parse(line.data(), line.size(), false);
  if (!parsed.error()) {
    if (filter == nullptr) {
      record = to_json(parsed.value_unsafe(), budget);
      heap = budget.tree.spent();
      return record;
    }
    if (filter->keep_id && !filter->keep_id(kept_record_id(parsed.value_unsafe(), *filter))) return std::nullopt;
    record = to_filtered_json(parsed.value_unsafe(), *filter, budget);
  } else {
    record.emplace();
    FilteredLineSax sax(*record, filter, budget);
    (void)nlohmann::json::sax_parse(line, &sax);  // errors are thrown, never returned
    if (filter != nullptr && filter->keep_id && !filter->keep_id(sde_record_id(*record))) return std::nullopt;
  }
  if (filter != nullptr && filter->keep_record && !filter->keep_record(*record)) return std::nullopt;
  heap = budget.tree.spent();
  return record;
}

SdeRowSink<nlohmann::json> json_sink(const SdeMemberFilter* filter) {
  return SdeRowSink<nlohmann::json>(
      [filter](std::string_view line, std::size_t line_no,
               std::size_t& heap) -> std::expected<std::optional<nlohmann::json>, std::string> {
        try {
          return parse_line(line, filter, heap);
        } catch (const nlohmann::json::exception& e) {
          return std::unexpected(sde_json_error_text(e, line_no));
        } catch (const LineRefused& e) {
          return std::unexpected(sde_json_error_text(std::string_view(e.what()), line_no));
        }
      });
}

std::expected<std::vector<nlohmann::json>, std::string> read_member(const SdeArchive& archive, std::string_view name,
                                                                    const SdeMemberFilter* filter) {
  auto sink = json_sink(filter);
  if (auto r = sde_stream_member(archive, name, sink); !r) return std::unexpected(r.error());
  return sink.take();
}

}  // namespace

std::expected<void, std::string> sde_stream_member(const SdeArchive& archive, std::string_view name, SdeBatchSink& sink,
                                                   SdeErrorOrder order) {
  auto lines = SdeMemberLines::open(archive, name);
  if (!lines) return std::unexpected(member_error(name, lines.error()));
  BatchRun run(sink);
  SdeLineBatch batch;
  std::optional<std::string> read_error;
  std::string_view line;
  while (true) {
    auto more = lines->next(line);
    if (!more) {
      read_error = more.error();
      break;
    }
    if (!*more) break;
    if (sde_blank_line(line)) continue;
    add_line(batch, line, lines->line_number());
    if (batch_full(batch)) {
      run.submit(std::exchange(batch, SdeLineBatch()));
      // Once the import as a whole holds too much, it fails whatever the rest of this member
      // holds: its reading stops here, as every other member's does.
      if (sink.budget().import_passed()) {
        if (auto parse_error = run.finish()) return std::unexpected(member_error(name, *parse_error));
        return std::unexpected(member_error(name, sink.budget().refusal()));
      }
    }
  }
  if (read_error && order == SdeErrorOrder::read_first) {
    run.finish();
    return std::unexpected(member_error(name, *read_error));
  }
  // The lines before a read error are all parsed: one of them may come first.
  run.submit_last(std::move(batch));
  if (auto parse_error = run.finish()) return std::unexpected(member_error(name, *parse_error));
  if (read_error) return std::unexpected(member_error(name, *read_error));
  tell_kept(name, sink);
  return {};
}

std::expected<SdeMemberText, std::string> sde_member_text(const SdeArchive& archive, std::string_view name) {
  auto lines = SdeMemberLines::open(archive, name);
  if (!lines) return std::unexpected(member_error(name, lines.error()));
  SdeMemberText out;
  out.name = std::string(name);
  // The text is charged as it is held: a member of short lines holds far more than its bytes.
  SdeMemberBudget budget;
  out.import = budget.import();
  auto keep = [&](SdeLineBatch b) {
    close_batch(b);
    const std::size_t held = held_bytes(b);
    out.held += held;
    out.batches.push_back(std::move(b));
    return budget.charge(held);
  };
  SdeLineBatch batch;
  std::string_view line;
  while (true) {
    auto more = lines->next(line);
    if (!more) return std::unexpected(member_error(name, more.error()));
    if (!*more) break;
    if (sde_blank_line(line)) continue;
    add_line(batch, line, lines->line_number());
    if (batch_full(batch) && !keep(std::exchange(batch, SdeLineBatch()))) {
      return std::unexpected(member_error(name, budget.refusal()));
    }
  }
  if (!batch.spans.empty() && !keep(std::move(batch))) return std::unexpected(member_error(name, budget.refusal()));
  return out;
}

std::expected<void, std::string> sde_parse_member_text(const SdeMemberText& text, SdeBatchSink& sink) {
  if (!sink.budget().charge(text.held, text.import)) {
    return std::unexpected(member_error(text.name, sink.budget().refusal()));
  }
  BatchErrors errors;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < text.batches.size(); i = next++)
      errors.add(i, parse_one(sink, i, text.batches[i]));
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min<std::size_t>(parse_workers(), text.batches.size());
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers
      }
    }
    work();
  }  // joined
  if (auto e = errors.first()) return std::unexpected(member_error(text.name, *e));
  tell_kept(text.name, sink);
  return {};
}

std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeArchive& archive,
                                                                         std::string_view name) {
  return read_member(archive, name, nullptr);
}

std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeArchive& archive,
                                                                         std::string_view name,
                                                                         const SdeMemberFilter& filter) {
  return read_member(archive, name, &filter);
}

std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeMemberText& text,
                                                                         const SdeMemberFilter& filter) {
  auto sink = json_sink(&filter);
  if (auto r = sde_parse_member_text(text, sink); !r) return std::unexpected(r.error());
  return sink.take();
}

// ---- field rules --------------------------------------------------------------------------

const nlohmann::json* sde_field(const nlohmann::json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end()) return nullptr;
  return &*it;
}

std::optional<std::int64_t> sde_integer(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::int64_t> sde_integer(const nlohmann::json& record, std::string_view key) {
  return sde_integer(sde_field(record, key));
}

std::int64_t sde_integer_or_0(const nlohmann::json& record, std::string_view key) {
  return sde_integer(record, key).value_or(0);
}

std::optional<double> sde_number(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<double> sde_number(const nlohmann::json& record, std::string_view key) {
  return sde_number(sde_field(record, key));
}

double sde_number_or_0(const nlohmann::json& record, std::string_view key) {
  return sde_number(record, key).value_or(0.0);
}

bool sde_true_flag(const nlohmann::json& record, std::string_view key) {
  const auto* v = sde_field(record, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

const std::string* sde_name(const nlohmann::json& record) {
  const auto* name = sde_field(record, "name");
  if (name == nullptr) return nullptr;
  const auto* en = sde_field(*name, "en");
  if (en == nullptr || !en->is_string()) return nullptr;
  return &en->get_ref<const std::string&>();
}

std::optional<std::int64_t> sde_record_id(const nlohmann::json& record) { return sde_integer(record, "_key"); }

std::optional<std::string> sde_english_name(const nlohmann::json& record, std::string_view key) {
  const auto* v = sde_field(record, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (!s.empty()) return s;
    return std::nullopt;
  }
  const auto* en = sde_field(*v, "en");
  if (en != nullptr && en->is_string() && !en->get_ref<const std::string&>().empty()) {
    return en->get_ref<const std::string&>();
  }
  return std::nullopt;
}

}  // namespace kestrin::core
