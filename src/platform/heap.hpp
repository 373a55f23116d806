#pragma once
// The process heap: handing the memory that freed blocks leave back to the system.
namespace kestrin::platform {

// Returns the free memory of every heap arena to the system (what it can: whole free pages),
// so a burst of work leaves no lasting mark on the resident size. Slow-ish (it walks the free
// lists): for moments without work. Does nothing where the C library has no such call.
void release_free_heap();

// Lets the threads started from now on share at most `arenas` heap arenas (the C library's
// default is eight per core): fewer arenas keep fewer half-used pages about after a burst.
void bound_heap_arenas(int arenas);

}  // namespace kestrin::platform
