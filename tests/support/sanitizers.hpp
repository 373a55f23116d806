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

}  // namespace kestrin::test
