#pragma once
// What the sanitizer builds change for the tests.

namespace kestrin::test {

// Whether the program runs on a sanitizer's allocator, which holds freed memory back on purpose
// (to catch late uses of it) and has an arena scheme of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZER_HEAP = true;
#else
inline constexpr bool SANITIZER_HEAP = false;
#endif

// Whether the program runs under ThreadSanitizer. Its first reports, suppressed ones too (those
// inside outside libraries), read the program's compressed debug information to name their
// frames: a second or so of the test that meets them, on top of running several times slower.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool THREAD_SANITIZER = true;
#else
inline constexpr bool THREAD_SANITIZER = false;
#endif

}  // namespace kestrin::test
