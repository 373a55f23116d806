/*
 * Finds a shortest route by plain breadth-first search over the graph's indices, then walks the
 * predecessors back from the target and turns them into ids.
 */
#include "support/one_sided_route.hpp"

#include <algorithm>

namespace kestrin::test {

std::optional<std::vector<std::int64_t>> one_sided_route(const domain::GateGraph& graph, std::int64_t from,
                                                         std::int64_t to) {
  // Answered before the index lookup, so an id the graph doesn't know still gives a route to
  // itself.
  if (from == to) return std::vector<std::int64_t>{from};
  auto fi = graph.index_of(from);
  auto ti = graph.index_of(to);
  if (!fi || !ti) return std::nullopt;
  thread_local std::vector<std::int32_t> pred_buf, queue_buf;
  // -1 marks a system not reached yet. The buffers outlive the call, so this has to be reset each
  // time; stale queue entries are never read.
  pred_buf.assign(graph.size(), -1);
  // One slot more than there are systems: with all 5 of 5 queued, the next neighbour is still
  // written to index 5.
  if (queue_buf.size() < graph.size() + 1) queue_buf.resize(graph.size() + 1);
  std::int32_t* pred = pred_buf.data();
  std::int32_t* queue = queue_buf.data();
  const std::int32_t target = *ti;
  // The start is its own predecessor, so it counts as reached and isn't queued again.
  pred[*fi] = *fi;
  std::size_t tail = 0;
  queue[tail++] = *fi;
  // Every neighbour is written to the slot at the tail, which advances only for a system not
  // reached before; the first predecessor recorded is never overwritten.
  for (std::size_t head = 0; head < tail; ++head) {
    if (tail > domain::ROUTE_SEARCH_CAP) return std::nullopt;
    const std::int32_t cur = queue[head];
    for (std::int32_t n : graph.adjacent(cur)) {
      const std::int32_t p = pred[n];
      const bool fresh = p < 0;
      pred[n] = fresh ? cur : p;
      queue[tail] = n;
      tail += fresh;
    }
    if (pred[target] >= 0) {
      std::vector<std::int64_t> route{to};
      // For A-B-C this collects C, B, A, reversed below; when the target is next to the start, the
      // loop adds nothing.
      for (std::int32_t at = pred[target]; at != *fi; at = pred[at]) route.push_back(graph.id_at(at));
      route.push_back(from);
      std::reverse(route.begin(), route.end());
      return route;
    }
  }
  return std::nullopt;
}

}  // namespace kestrin::test
