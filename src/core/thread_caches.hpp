#pragma once
// What a thread keeps cached for itself between pieces of work.

namespace kestrin::core {

// Lets go of everything the calling thread keeps for its next piece of work: the page caches of
// its read connections, its JSON parser's buffers and the heap's cache of this thread. For a
// thread about to wait a while.
void release_thread_caches();

}  // namespace kestrin::core
