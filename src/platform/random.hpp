#pragma once
// Random bytes from the operating system.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kestrin::platform {

// n bytes from getrandom(2); an error text when the source fails.
std::expected<std::vector<std::uint8_t>, std::string> secure_random_bytes(std::size_t n);

}  // namespace kestrin::platform
