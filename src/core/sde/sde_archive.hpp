#pragma once
// The static data archive: a ZIP file of JSON Lines members. Opening it, streaming a member
// line by line, reading a member into records, and the field rules every reader shares.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
  // member; an error text (read error, CRC mismatch, a line that is not UTF-8) otherwise.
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
};

// True when a line is empty or made only of Unicode white space (the line is valid UTF-8).
bool sde_blank_line(std::string_view line);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view sde_trim(std::string_view text);

// The parser's text for one line that is not exactly one JSON value.
std::string sde_json_error_text(const nlohmann::json::exception& e, std::size_t line_no);

// Drops what a reader never looks at, so it holds only what it reads: top-level members not
// in `keep` (all are kept when `keep` is empty); within the kept members named in
// `english_only` whose value is an object, every member but "en"; and, when `keep_record` is
// set, every parsed record for which it returns false (it may be called from several threads
// at once). Every line is still parsed and checked.
struct SdeMemberFilter {
  std::vector<std::string> keep;
  std::vector<std::string> english_only;
  std::function<bool(const nlohmann::json&)> keep_record = nullptr;
};

// The records of one member, one per non-blank line, in file order; or "{member}: {cause}".
// A read error, CRC mismatch or non-UTF-8 line anywhere in the member takes precedence over
// a line that is not JSON, as when the member is read whole before it is parsed.
std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeArchive& archive,
                                                                         std::string_view name);
std::expected<std::vector<nlohmann::json>, std::string> sde_jsonl_member(const SdeArchive& archive,
                                                                         std::string_view name,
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
