/*
 * Empties the calling thread's caches in turn, the heap's last.
 */
#include "core/thread_caches.hpp"

#include "core/simdjson_parser.hpp"
#include "core/user_db_state.hpp"
#include "platform/heap.hpp"

namespace kestrin::core {

void release_thread_caches() {
  release_thread_connections_memory();
  release_thread_simdjson_parser();
  // Last, so that it also covers memory the calls above freed.
  platform::release_thread_heap();
}

}  // namespace kestrin::core
