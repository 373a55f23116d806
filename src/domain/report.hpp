#pragma once
// Redaction of the problem report: pilot names and ids, private words, e-mail addresses, home
// folder paths and anything that looks like a token are replaced before the user sees it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/text.hpp"

namespace kestrin::domain {

// Pilots as (name, character id) in listing order; pilot n (from 1) becomes "pilot{n}". Secrets
// (the stored tokens themselves) become "[redacted]" wherever they stand, whatever their shape.
std::string redact_report(std::string_view report, const std::vector<std::pair<std::string, std::int64_t>>& pilots,
                          const std::vector<std::string>& private_words, const std::vector<std::string>& secrets = {});
// Every secret of at least 4 bytes, as it is and as a logged address would read once
// form-decoded, replaced by "[redacted]", the longest first.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

// The pasted report read as a form value: form_decode with a signed "%+X" (domain/url).
std::string form_decode_lossy(std::string_view text);
std::string redact_emails(std::string_view text);
std::string replace_ignoring_case(std::string_view text, std::string_view word, std::string_view replacement);
std::string redact_token_word(std::string_view word);
// Windows profile paths ("C:\Users\name") and Linux home paths ("/home/name", "/root") become
// "%USERPROFILE%" / "~".
std::string redact_home_paths(std::string_view text);

// to_lower_unicode lives in domain/unicode_case.hpp, utf8_lossy (invalid UTF-8 replaced by
// U+FFFD) in domain/text.hpp.

}  // namespace kestrin::domain
