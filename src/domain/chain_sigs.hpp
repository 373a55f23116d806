#pragma once
// Probe-scanner signatures of one system: the record, the parse of a pasted scanner list and
// its merge with what is stored for the system.
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::domain {

struct Signature {
  std::string sig_id;  // "ABC-123"
  std::string grp;     // "Wormhole", "Data Site", ... or empty
  std::string name;
  double signal = 0.0;  // percent
  std::string code;     // wormhole type code, empty when unknown
  std::string note;
  bool missing = false;  // not in the system's last full paste
  bool operator==(const Signature&) const = default;
};

struct SignatureMerge {
  std::vector<Signature> merged;  // one per pasted signature, by sig_id
  std::vector<Signature> gone;    // stored ones the paste does not list, in stored order
};

// The "Cosmic Signature" lines of a scanner paste (tab-separated columns), in the order their
// ids first appear; a repeated id keeps its first place and takes the last line's values.
std::vector<Signature> parse_probe_paste(std::string_view text);

// The pasted signatures combined with the stored ones of the same id: the paste's group and
// name unless empty, the larger signal, the stored code and note.
SignatureMerge merge_signatures(const std::vector<Signature>& stored, const std::vector<Signature>& pasted);

// A typed wormhole type code as stored: trimmed, upper-cased, a leading "WORMHOLE" dropped
// (only from texts of 8 bytes or more), then exactly one capital and three digits; the empty
// text when the input is no such code.
std::string normalize_wormhole_code(std::string_view text);

}  // namespace kestrin::domain
