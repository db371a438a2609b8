#pragma once
// Files for the unit tests that work on real ones: a fresh folder for each
// test, and a file read back whole.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace ScratchFiles {

// A new folder "orvellan-TAG-" and a unique ending in the temporary folder;
// empty when it cannot be made.
inline std::filesystem::path MakeFolder(std::string_view tag) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("orvellan-" + std::string(tag) + "-XXXXXX"))
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ScratchFiles
