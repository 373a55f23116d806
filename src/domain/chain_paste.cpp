/*
 * Compares a scanner paste with stored links and signatures and returns keys or ids, changing none
 * of its inputs. A link is matched through the signature on the pasted system's own side, so the
 * far side's signature plays no part. Applying the results is left to the caller.
 */
#include "domain/chain_paste.hpp"

#include <algorithm>

namespace kestrin::domain {

namespace {

const std::string& side_signature(const WhLink& link, std::int64_t system_id) {
  return link.a == system_id ? link.sig_a : link.sig_b;
}

bool holds_id(const std::vector<Signature>& sigs, const std::string& id) {
  return std::any_of(sigs.begin(), sigs.end(), [&](const Signature& s) { return s.sig_id == id; });
}

}  // namespace

LinkPairs links_missing_from_paste(std::int64_t system_id, const std::vector<Signature>& gone, const LinkMap& links) {
  LinkPairs out;
  for (const auto& [key, link] : links) {
    if (link.a != system_id && link.b != system_id) continue;
    if (link.note == "wh-gone") continue;
    const std::string& sig = side_signature(link, system_id);
    // No signature recorded on this side means the paste can say nothing about the link.
    if (sig.empty()) continue;
    // A vanished signature without a code does not count against its link.
    const bool vanished =
        std::any_of(gone.begin(), gone.end(), [&](const Signature& s) { return s.sig_id == sig && !s.code.empty(); });
    if (vanished) out.push_back(key);
  }
  // unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

LinkPairs links_back_in_paste(std::int64_t system_id, const std::vector<Signature>& merged, const LinkMap& links) {
  LinkPairs out;
  for (const auto& [key, link] : links) {
    // A link noted "wh-gone" is not reported even when its signature is listed again.
    if (link.note != "probably-collapsed") continue;
    if (link.a != system_id && link.b != system_id) continue;
    const std::string& sig = side_signature(link, system_id);
    if (!sig.empty() && holds_id(merged, sig)) out.push_back(key);
  }
  return out;
}

std::vector<std::string> new_wormhole_signatures(const std::vector<Signature>& stored,
                                                 const std::vector<Signature>& merged) {
  std::vector<std::string> out;
  for (const auto& s : merged) {
    if (s.grp != "Wormhole") continue;
    const auto before =
        std::find_if(stored.begin(), stored.end(), [&](const Signature& o) { return o.sig_id == s.sig_id; });
    if (before == stored.end() || before->grp != "Wormhole") out.push_back(s.sig_id);
  }
  return out;
}

// Between two wormhole systems the deeper one holds the exit: depth 2 facing depth 1 gives true,
// while 2 facing 2 or 3 gives false. A wormhole system facing k-space gives true, and k-space
// facing a wormhole system gives false. Between two k-space systems the deeper one holds it.
bool is_exit_side(bool here_wormhole, bool there_wormhole, std::uint32_t depth_here, std::uint32_t depth_there) {
  if (here_wormhole) return !(there_wormhole && depth_there >= depth_here);
  return !there_wormhole && depth_there < depth_here;
}

}  // namespace kestrin::domain
