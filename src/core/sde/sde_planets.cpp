#include "core/sde/sde_planets.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <array>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

#include "core/sde/sde_schema.hpp"
#include "core/simdjson_parser.hpp"

namespace kestrin::core {
namespace {

constexpr std::array<std::string_view, 4> FIELDS = {"_key", "solarSystemID", "typeID", "celestialIndex"};

// A SAX handler that reads one planet and refuses everything the format does not allow. It
// keeps only the four integers; other members are walked over without being stored.
class PlanetSax {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  std::optional<std::string> error;

  std::expected<PlanetLine, std::string> result() const {
    if (error) return std::unexpected(*error);
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
      if (!values_[i]) {
        if (array_) return std::unexpected(fmt::format("invalid length {}, expected an array of 4 integers", count_));
        return std::unexpected(fmt::format("missing field `{}`", FIELDS[i]));
      }
    }
    return PlanetLine{*values_[0], *values_[1], *values_[2], *values_[3]};
  }

  bool null() { return scalar("null"); }
  bool boolean(bool v) { return scalar(v ? "boolean `true`" : "boolean `false`"); }
  bool number_integer(number_integer_t v) { return integer(v); }
  bool number_unsigned(number_unsigned_t v) {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      if (!target()) return done_scalar();
      return fail(fmt::format("invalid value: integer `{}`{}, expected a signed 64-bit integer", v, where()));
    }
    return integer(static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t& text) {
    if (!target()) return done_scalar();
    // The library reads integers beyond 64 bits as floats; written without fraction or
    // exponent they are still integers, only out of range.
    if (text.find_first_of(".eE") == string_t::npos) {
      return fail(fmt::format("invalid value: integer `{}`{}, expected a signed 64-bit integer", text, where()));
    }
    return fail(fmt::format("invalid type: floating point `{}`{}, expected a signed 64-bit integer", text, where()));
  }
  bool string(string_t& v) { return scalar(fmt::format("string \"{}\"", v)); }
  bool binary(binary_t&) { return scalar("binary"); }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (target()) return fail(fmt::format("invalid type: map{}, expected a signed 64-bit integer", where()));
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    after_value();
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) {
      array_ = true;
      ++depth_;
      return true;
    }
    if (target()) return fail(fmt::format("invalid type: sequence{}, expected a signed 64-bit integer", where()));
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    after_value();
    return true;
  }
  bool key(string_t& k) {
    if (depth_ != 1) return true;
    field_ = -1;
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
      if (k == FIELDS[i]) field_ = static_cast<int>(i);
    }
    if (field_ >= 0 && values_[static_cast<std::size_t>(field_)]) {
      return fail(fmt::format("duplicate field `{}`", FIELDS[static_cast<std::size_t>(field_)]));
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!error) error = sde_json_error_text(e, 1);
    return false;
  }

 private:
  // The top-level value itself is a scalar: neither a planet object nor an array.
  bool top_level_scalar(std::string_view what) {
    return fail(fmt::format("invalid type: {}, expected a planet object or an array of 4 integers", what));
  }
  bool scalar(std::string_view what) {
    if (depth_ == 0) return top_level_scalar(what);
    if (!target()) return done_scalar();
    return fail(fmt::format("invalid type: {}{}, expected a signed 64-bit integer", what, where()));
  }
  bool integer(std::int64_t v) {
    if (depth_ == 0) return top_level_scalar("integer");
    if (!target()) return done_scalar();
    if (error) return false;
    values_[static_cast<std::size_t>(slot())] = v;
    return done_scalar();
  }
  bool done_scalar() {
    after_value();
    return true;
  }
  // Called after each complete value: counts the elements of the top-level array.
  void after_value() {
    if (depth_ == 1) {
      if (array_) ++count_;
      field_ = -1;
    }
  }
  // Whether the value now starting is one of the four (a top-level member or element).
  bool target() {
    if (depth_ != 1) return false;
    if (array_) {
      if (count_ >= FIELDS.size()) {
        fail(fmt::format("invalid length {}, expected an array of 4 integers", count_ + 1));
        return true;
      }
      return true;
    }
    return field_ >= 0;
  }
  int slot() const { return array_ ? static_cast<int>(count_) : field_; }
  std::string where() const {
    if (array_) return fmt::format(" at element {}", count_);
    return fmt::format(" for `{}`", FIELDS[static_cast<std::size_t>(field_)]);
  }
  bool fail(std::string text) {
    if (!error) error = std::move(text);
    return false;
  }

  std::array<std::optional<std::int64_t>, 4> values_;
  int depth_ = 0;
  int field_ = -1;
  bool array_ = false;
  std::size_t count_ = 0;
};

}  // namespace

namespace {

// The line as the SAX reader takes it: an object whose four members are each there once, as
// integers in the signed 64-bit range, beside any others. Anything else (an array, a member
// missing, repeated or of another type, a line simdjson refuses) is left to the SAX reader,
// which decides it and words its error.
std::optional<PlanetLine> plain_planet(std::string_view line) {
  SimdjsonParserLease lease;
  simdjson::dom::parser& parser = lease.parser();
  auto parsed = parser.parse(line.data(), line.size(), false);
  if (parsed.error()) return std::nullopt;
  simdjson::dom::element root = parsed.value_unsafe();
  if (!root.is_object()) return std::nullopt;
  std::array<std::optional<std::int64_t>, 4> values;
  simdjson::dom::object object = root.get_object().value_unsafe();
  for (auto field : object) {
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
      if (field.key != FIELDS[i]) continue;
      if (values[i] || field.value.type() != simdjson::dom::element_type::INT64) return std::nullopt;
      values[i] = field.value.get_int64().value_unsafe();
    }
  }
  for (const auto& v : values) {
    if (!v) return std::nullopt;
  }
  return PlanetLine{*values[0], *values[1], *values[2], *values[3]};
}

// The SAX reader, which refuses everything the format does not allow.
std::expected<PlanetLine, std::string> sax_planet_line(std::string_view line) {
  PlanetSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(line, &sax);
  } catch (const nlohmann::json::exception& e) {
    if (!sax.error) sax.error = sde_json_error_text(e, 1);
  }
  if (!ok && !sax.error) sax.error = "invalid planet line";
  return sax.result();
}

}  // namespace

std::expected<PlanetLine, std::string> parse_planet_line(std::string_view line) {
  // simdjson reads past the end of what it parses: the line goes to it with spare bytes.
  std::string padded;
  padded.reserve(line.size() + simdjson::SIMDJSON_PADDING);
  padded.append(line);
  padded.append(simdjson::SIMDJSON_PADDING, ' ');
  if (auto planet = plain_planet(std::string_view(padded.data(), line.size()))) return *planet;
  return sax_planet_line(line);
}

namespace {

constexpr std::string_view MEMBER = "mapPlanets.jsonl";

std::expected<std::optional<PlanetLine>, std::string> planet_row(std::string_view line, std::size_t line_no,
                                                                 std::size_t& /*heap: none*/) {
  // The lines of a batch lie in its text with spare bytes after the last, as simdjson needs.
  if (auto planet = plain_planet(line)) return *planet;
  auto planet = sax_planet_line(line);
  if (!planet) return std::unexpected(fmt::format("line {}: {}", line_no, planet.error()));
  return *planet;
}

// Hands the planets of each batch over as soon as every batch before it is parsed.
class PlanetParts final : public SdeBatchSink {
 public:
  explicit PlanetParts(const std::function<void(std::vector<PlanetLine>)>& out) : out_(out) {}

  std::optional<std::string> parse(std::size_t index, const SdeLineBatch& batch) override {
    // The planets handed over are charged to the member as kept: the writer may not have
    // taken them yet.
    if (!budget().charge(sizeof(std::vector<PlanetLine>) + batch.size() * sizeof(PlanetLine))) {
      return budget().refusal();
    }
    std::vector<PlanetLine> rows;
    rows.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      std::size_t heap = 0;
      auto row = planet_row(batch.line(i), batch.numbers[i], heap);
      if (!row) return std::move(row.error());
      rows.push_back(**row);
    }
    std::lock_guard lock(mutex_);
    if (waiting_.size() <= index - next_) waiting_.resize(index - next_ + 1);
    waiting_[index - next_] = std::move(rows);
    while (!waiting_.empty() && waiting_.front()) {
      out_(std::move(*waiting_.front()));
      waiting_.pop_front();
      ++next_;
    }
    return std::nullopt;
  }

 private:
  const std::function<void(std::vector<PlanetLine>)>& out_;
  std::mutex mutex_;
  std::size_t next_ = 0;  // the index of the first batch not handed over
  std::deque<std::optional<std::vector<PlanetLine>>> waiting_;
};

}  // namespace

std::expected<std::vector<PlanetLine>, std::string> read_sde_planets(const SdeArchive& archive) {
  SdeRowSink<PlanetLine> sink(planet_row);
  // The first bad line in file order is the error, as when the member is read line by line.
  if (auto r = sde_stream_member(archive, MEMBER, sink, SdeErrorOrder::file_order); !r) {
    return std::unexpected(r.error());
  }
  return sink.take();
}

std::expected<void, std::string> read_sde_planets(const SdeArchive& archive,
                                                  const std::function<void(std::vector<PlanetLine>)>& planets) {
  PlanetParts sink(planets);
  return sde_stream_member(archive, MEMBER, sink, SdeErrorOrder::file_order);
}

DbResult<void> write_sde_planets_tables(UniverseDb& db, const std::vector<PlanetLine>& planets) {
  if (auto r = db.exec("DELETE FROM planets"); !r) return r;
  return insert_sde_planets(db, planets);
}

DbResult<void> insert_sde_planets(UniverseDb& db, const std::vector<PlanetLine>& planets) {
  auto st = db.prepare("INSERT OR REPLACE INTO planets VALUES (?1, ?2, ?3, ?4)");
  if (!st) return std::unexpected(st.error());
  for (const auto& p : planets) {
    if (auto r = run_prepared(**st, p.id, p.system, p.type, p.celestial_index); !r) return r;
  }
  return {};
}

std::expected<void, std::string> write_sde_planets(const std::filesystem::path& path,
                                                   const std::vector<PlanetLine>& planets) {
  auto db = open_universe_db(path);
  if (!db) return std::unexpected(db.error());
  auto tx = Transaction::begin(*db, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(tx.error());
  if (auto r = write_sde_planets_tables(*db, planets); !r) return std::unexpected(r.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return {};
}

}  // namespace kestrin::core
