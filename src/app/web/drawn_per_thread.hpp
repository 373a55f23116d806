#pragma once
// A page part, or what a page is drawn from, made again only when what it comes from changed: a
// full fleet's rows cost more to format than to compare. Each thread keeps its own last one, so
// no view waits for another.
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrin::app {

// What `make` gives, made again by the calling thread only when one of `keys` differs from those
// of its last call at this place (each place, told apart by its own `make`, keeps its own). The
// keys are copied only when it is made again. The reference holds until the thread's next call
// at this place.
template <class Make, class... Keys>
const std::decay_t<std::invoke_result_t<Make&>>& kept_per_thread(Make&& make, const Keys&... keys) {
  using Value = std::decay_t<std::invoke_result_t<Make&>>;
  struct Kept {
    std::tuple<Keys...> keys;
    Value value;
  };
  thread_local std::optional<Kept> kept;
  if (kept && kept->keys == std::tie(keys...)) return kept->value;
  Value value = make();
  kept.emplace(Kept{std::tuple<Keys...>(keys...), std::move(value)});
  return kept->value;
}

// kept_per_thread of a page part's text, as a copy.
template <class Draw, class... Keys>
std::string drawn_per_thread(Draw&& draw, const Keys&... keys) {
  return kept_per_thread(draw, keys...);
}

}  // namespace kestrin::app
