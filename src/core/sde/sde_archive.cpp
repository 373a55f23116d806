#include "core/sde/sde_archive.hpp"

#include <fmt/format.h>
#include <simdjson.h>
#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstring>
#include <limits>

#include "domain/text.hpp"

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
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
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

SdeMemberLines::SdeMemberLines(::zip_file* zf) : zf_(zf), buf_(BUFFER_SIZE) {}

SdeMemberLines::SdeMemberLines(SdeMemberLines&& other) noexcept
    : zf_(other.zf_),
      buf_(std::move(other.buf_)),
      pos_(other.pos_),
      len_(other.len_),
      eof_(other.eof_),
      line_(std::move(other.line_)),
      line_no_(other.line_no_) {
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
  line_.clear();
  while (true) {
    if (pos_ == len_) {
      if (eof_) {
        if (line_.empty()) return false;  // nothing after the last "\n"
        break;
      }
      zip_int64_t n = zip_fread(zf_, buf_.data(), buf_.size());
      if (n < 0) return std::unexpected(std::string(zip_file_strerror(zf_)));
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      if (n == 0) eof_ = true;
      continue;
    }
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    if (nl == nullptr) {
      line_.append(start, len_ - pos_);
      pos_ = len_;
      continue;
    }
    auto take = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
    line_.append(start, take);
    pos_ += take + 1;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    break;
  }
  ++line_no_;
  if (!domain::is_valid_utf8(line_)) {
    return std::unexpected("line " + std::to_string(line_no_) + " is not valid UTF-8");
  }
  line = line_;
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
  // The library's text reads "[json.exception.parse_error.101] parse error at line 1, column 5:
  // syntax error ..."; each record is one line, so the member's line number replaces "line 1".
  std::string_view what = e.what();
  if (auto close = what.find("] "); close != std::string_view::npos && what.starts_with("[json.exception.")) {
    what.remove_prefix(close + 2);
  }
  if (auto col = what.find("column "); col != std::string_view::npos && what.starts_with("parse error at line ")) {
    return fmt::format("parse error at line {}, {}", line_no, what.substr(col));
  }
  return fmt::format("line {}: {}", line_no, what);
}

// ---- member reader ------------------------------------------------------------------------

namespace {

// Lines of a member, parsed together on one worker. The text ends with SIMDJSON_PADDING spare
// bytes after the last line, so that the parser reads every line where it lies.
struct LineBatch {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length in text
  std::vector<std::size_t> numbers;                        // member line numbers
  bool full() const { return spans.size() >= 512 || text.size() >= (1u << 20); }
  void close() { text.append(simdjson::SIMDJSON_PADDING, ' '); }
  std::string_view line(std::size_t i) const { return {text.data() + spans[i].first, spans[i].second}; }
};

struct BatchResult {
  std::vector<nlohmann::json> records;
  std::optional<std::string> error;  // the first line of the batch that is not JSON
};

nlohmann::json::parser_callback_t make_callback(const SdeMemberFilter* filter, std::string& top_key) {
  if (filter == nullptr || (filter->keep.empty() && filter->english_only.empty())) return nullptr;
  return [filter, &top_key](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event != nlohmann::json::parse_event_t::key) return true;
    if (depth == 1) {
      top_key = parsed.get_ref<const std::string&>();
      return filter->keep.empty() || contains(filter->keep, top_key);
    }
    if (depth == 2 && contains(filter->english_only, top_key)) return parsed.get_ref<const std::string&>() == "en";
    return true;
  };
}

// The parser of this thread, kept from line to line (it grows to the longest line seen).
simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// A value read by simdjson as the JSON library holds it when it parses the same text: an
// integer written without a minus sign is unsigned, and of a repeated member the last counts.
nlohmann::json to_json(simdjson::dom::element value) {
  using Type = simdjson::dom::element_type;
  switch (value.type()) {
    case Type::OBJECT: {
      nlohmann::json out(nlohmann::json::value_t::object);
      simdjson::dom::object object = value.get_object().value_unsafe();
      for (auto field : object) out[std::string(field.key)] = to_json(field.value);
      return out;
    }
    case Type::ARRAY: {
      nlohmann::json out(nlohmann::json::value_t::array);
      simdjson::dom::array array = value.get_array().value_unsafe();
      auto& elements = out.get_ref<nlohmann::json::array_t&>();
      elements.reserve(array.size());
      for (auto element : array) elements.push_back(to_json(element));
      return out;
    }
    case Type::STRING: return std::string(value.get_string().value_unsafe());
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

// The record as the filtered parse keeps it (see make_callback).
nlohmann::json to_filtered_json(simdjson::dom::element value, const SdeMemberFilter& filter) {
  if (!value.is_object() || (filter.keep.empty() && filter.english_only.empty())) return to_json(value);
  nlohmann::json out(nlohmann::json::value_t::object);
  simdjson::dom::object object = value.get_object().value_unsafe();
  for (auto field : object) {
    if (!filter.keep.empty() && !contains(filter.keep, field.key)) continue;
    if (field.value.is_object() && contains(filter.english_only, field.key)) {
      nlohmann::json english(nlohmann::json::value_t::object);
      simdjson::dom::object names = field.value.get_object().value_unsafe();
      for (auto name : names) {
        if (name.key == "en") english["en"] = to_json(name.value);
      }
      out[std::string(field.key)] = std::move(english);
    } else {
      out[std::string(field.key)] = to_json(field.value);
    }
  }
  return out;
}

// One line. simdjson reads what it accepts (every value checked); a line it refuses goes to
// the JSON library, which takes what it accepts the same way and words the error of the rest.
nlohmann::json parse_line(std::string_view line, const SdeMemberFilter* filter,
                          const nlohmann::json::parser_callback_t& callback) {
  auto parsed = thread_parser().parse(line.data(), line.size(), false);
  if (!parsed.error()) {
    return filter ? to_filtered_json(parsed.value_unsafe(), *filter) : to_json(parsed.value_unsafe());
  }
  return callback ? nlohmann::json::parse(line, callback) : nlohmann::json::parse(line);
}

BatchResult parse_batch(const LineBatch& batch, const SdeMemberFilter* filter) {
  BatchResult out;
  std::string top_key;
  auto callback = make_callback(filter, top_key);
  out.records.reserve(batch.spans.size());
  for (std::size_t i = 0; i < batch.spans.size(); ++i) {
    try {
      nlohmann::json record = parse_line(batch.line(i), filter, callback);
      if (filter == nullptr || !filter->keep_record || filter->keep_record(record)) {
        out.records.push_back(std::move(record));
      }
    } catch (const nlohmann::json::exception& e) {
      out.error = sde_json_error_text(e, batch.numbers[i]);
      out.records.clear();
      break;
    }
  }
  return out;
}

// Parses batches on a few worker threads while the caller decompresses the next lines; the
// results come back in submission order. At most two batches per worker wait, so a member
// is never held whole as text.
class BatchParser {
 public:
  BatchParser(const SdeMemberFilter* filter, unsigned workers) : filter_(filter), max_waiting_(2 * workers) {
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop();  // the threads already started end before the error leaves
      throw;
    }
  }
  ~BatchParser() { stop(); }
  BatchParser(const BatchParser&) = delete;
  BatchParser& operator=(const BatchParser&) = delete;

  void submit(LineBatch batch) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return queue_.size() < max_waiting_; });
    queue_.emplace_back(results_.size(), std::move(batch));
    results_.emplace_back();
    work_.notify_one();
  }

  // Waits for every batch and returns the results in order.
  std::deque<BatchResult> finish() {
    stop();
    return std::move(results_);
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    threads_.clear();  // joins
  }

  void work() {
    while (true) {
      std::pair<std::size_t, LineBatch> job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      space_.notify_one();
      BatchResult r;
      try {
        r = parse_batch(job.second, filter_);
      } catch (const std::exception& e) {
        r.error = e.what();
      }
      std::lock_guard lock(mutex_);
      results_[job.first] = std::move(r);
    }
  }

  const SdeMemberFilter* filter_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable space_;
  std::deque<std::pair<std::size_t, LineBatch>> queue_;
  std::deque<BatchResult> results_;
  std::size_t max_waiting_ = 2;
  bool closing_ = false;
  std::vector<std::jthread> threads_;
};

unsigned parse_workers() {
  unsigned n = std::thread::hardware_concurrency();
  return n <= 1 ? 0 : std::min(4u, n);
}

std::expected<std::vector<nlohmann::json>, std::string> read_member(const SdeArchive& archive, std::string_view name,
                                                                    const SdeMemberFilter* filter) {
  auto lines = SdeMemberLines::open(archive, name);
  if (!lines) return std::unexpected(member_error(name, lines.error()));

  // Every line is read (and checked) before any parse error is reported: a read error, a CRC
  // mismatch or a line that is not UTF-8 comes first, as when the member is read whole.
  std::optional<BatchParser> parser;
  bool inline_only = false;
  std::deque<BatchResult> results;
  LineBatch batch;
  std::string_view line;
  while (true) {
    auto more = lines->next(line);
    if (!more) return std::unexpected(member_error(name, more.error()));
    if (!*more) break;
    if (sde_blank_line(line)) continue;
    batch.spans.emplace_back(batch.text.size(), line.size());
    batch.numbers.push_back(lines->line_number());
    batch.text.append(line);
    if (batch.full()) {
      batch.close();
      unsigned workers = parse_workers();
      if (workers == 0) {
        results.push_back(parse_batch(batch, filter));
      } else {
        if (!parser && !inline_only) {
          try {
            parser.emplace(filter, workers);
          } catch (const std::system_error&) {
            inline_only = true;  // no threads to be had: parse here
          }
        }
        if (parser) {
          parser->submit(std::move(batch));
        } else {
          results.push_back(parse_batch(batch, filter));
        }
      }
      batch = LineBatch();
    }
  }
  batch.close();
  if (parser) {
    if (!batch.spans.empty()) parser->submit(std::move(batch));
    results = parser->finish();
  } else if (!batch.spans.empty()) {
    results.push_back(parse_batch(batch, filter));
  }

  std::size_t total = 0;
  for (const auto& r : results) {
    if (r.error) return std::unexpected(member_error(name, *r.error));
    total += r.records.size();
  }
  std::vector<nlohmann::json> records;
  records.reserve(total);
  for (auto& r : results) {
    for (auto& rec : r.records) records.push_back(std::move(rec));
    r.records = {};
  }
  return records;
}

}  // namespace

std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeArchive& archive,
                                                                         std::string_view name) {
  return read_member(archive, name, nullptr);
}

std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeArchive& archive,
                                                                         std::string_view name,
                                                                         const SdeMemberFilter& filter) {
  return read_member(archive, name, &filter);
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
