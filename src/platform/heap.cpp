#include "platform/heap.hpp"

#include <cstddef>
#include <cstdlib>  // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// jemalloc's control interface (Debian's jemalloc has no name prefix). Weak: a program that
// doesn't run on jemalloc has none, and the address is null.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace kestrin::platform {

namespace {

// jemalloc's index that stands for every arena at once (MALLCTL_ARENAS_ALL).
constexpr const char* PURGE_EVERY_ARENA = "arena.4096.purge";

bool control(const char* name) { return mallctl != nullptr && mallctl(name, nullptr, nullptr, nullptr, 0) == 0; }

}  // namespace

bool heap_is_jemalloc() { return mallctl != nullptr; }

void release_free_heap() {
  if (heap_is_jemalloc()) {
    release_thread_heap();
    (void)control(PURGE_EVERY_ARENA);
    return;
  }
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void release_thread_heap() { (void)control("thread.tcache.flush"); }

void bound_heap_arenas(int arenas) {
  if (heap_is_jemalloc()) return;
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

bool return_free_heap_in_background() {
  if (!heap_is_jemalloc()) return false;
  // One thread does it for every arena: it sleeps between the moments pages come due.
  std::size_t threads = 1;
  (void)mallctl("max_background_threads", nullptr, nullptr, &threads, sizeof threads);
  bool on = true;
  return mallctl("background_thread", nullptr, nullptr, &on, sizeof on) == 0;
}

}  // namespace kestrin::platform
