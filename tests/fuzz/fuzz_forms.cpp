// Fuzz target: form bodies decoded into a record, the raw pairs, query strings, the hotkey body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/web/forms.hpp"
#include "domain/report.hpp"
#include "domain/url.hpp"

namespace {

// Passes one input through each decoder in turn and drops the results. The record gives the typed
// decoder one text, one signed, one unsigned and one floating-point member, so a single field list
// covers four kinds of conversion.
struct Record {
  std::string name;
  std::int64_t count = 0;
  std::uint64_t id = 0;
  double price = 0;
  // Each form key is bound to its member by pointer, so renaming or removing a member means
  // changing its entry here.
  static std::vector<kestrin::app::FormField<Record>> fields() {
    return {{"name", &Record::name, true},
            {"count", &Record::count, false},
            {"id", &Record::id, false},
            {"price", &Record::price, false}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kestrin::app::decode_form<Record>(text);
  (void)kestrin::app::parse_form_pairs(text);
  (void)kestrin::app::parse_query_map(text);
  (void)kestrin::app::decode_hotkey_body(text);
  (void)kestrin::domain::form_decode(text);
  (void)kestrin::domain::form_decode(text, kestrin::domain::EscapeSign::allowed);
  (void)kestrin::domain::form_decode_lossy(text);
  return 0;
}
