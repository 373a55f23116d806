#pragma once
// The process heap: handing the memory that freed blocks leave back to the system.
//
// Works with the allocator the program runs on, told at run time: jemalloc (kestrin links it)
// through its control interface, the C library's malloc otherwise (the desktop program, the
// tests).
namespace kestrin::platform {

// Whether the program's allocator is jemalloc.
bool heap_is_jemalloc();

// Returns the free memory of every heap arena to the system (what it can: whole free pages),
// so a burst of work leaves no lasting mark on the resident size. Slow-ish (it walks the free
// lists, or the unused pages of every arena): for moments without work. Also lets go of what
// the calling thread keeps cached for itself (release_thread_heap). Does nothing where the
// allocator has no such call.
void release_free_heap();

// Lets go of the blocks the calling thread keeps cached for its own next allocations
// (jemalloc's thread cache), so that the pages they hold can go back to the system: for a
// thread about to wait a while. Nothing to do with the C library's malloc, whose thread cache
// holds a few small blocks.
void release_thread_heap();

// Lets the threads started from now on share at most `arenas` heap arenas (the C library's
// default is eight per core): fewer arenas keep fewer half-used pages about after a burst.
// jemalloc fixes its number of arenas when it starts (kestrin sets it in its build), so this
// changes nothing there.
void bound_heap_arenas(int arenas);

// Has the pages that freed blocks leave go back to the system by themselves a few seconds
// after they were freed, even while the program does nothing (jemalloc's background thread,
// one for the whole heap). False where the allocator can't (the C library's malloc returns
// memory only as blocks are freed, and through release_free_heap).
bool return_free_heap_in_background();

}  // namespace kestrin::platform
