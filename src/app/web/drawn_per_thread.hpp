#pragma once
// A page part drawn again only when what it shows changed: a full fleet's rows cost more to
// format than to compare. Each thread keeps its own last drawing, so no view waits for another.
#include <optional>
#include <string>
#include <tuple>

namespace kestrin::app {

// What `draw` gives, drawn again by the calling thread only when one of `keys` differs from
// those of its last call at this place (each place, told apart by its own `draw`, keeps its
// own). The keys are copied only when the part is drawn again.
template <class Draw, class... Keys>
std::string drawn_per_thread(Draw&& draw, const Keys&... keys) {
  struct Drawn {
    std::tuple<Keys...> keys;
    std::string text;
  };
  thread_local std::optional<Drawn> drawn;
  if (drawn && drawn->keys == std::tie(keys...)) return drawn->text;
  std::string text = draw();
  drawn.emplace(Drawn{std::tuple<Keys...>(keys...), text});
  return text;
}

}  // namespace kestrin::app
