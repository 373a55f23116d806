#pragma once
// Pilots stored in another program home's character file, for whole-program tests.
#include <filesystem>
#include <string>
#include <vector>

#include "core/store.hpp"

namespace kestrin::test {

// Stores the pilots in the character file of the program home given, the way the programs do
// (tokens sealed with that home's key), from a child so that this process's configuration stays
// as it is. "ok", or why not.
std::string write_home_pilots(const std::filesystem::path& home, const std::vector<core::Character>& pilots);

}  // namespace kestrin::test
