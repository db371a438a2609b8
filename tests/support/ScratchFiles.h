#pragma once
// Scratch folders for the tests that work on real files, and a file read
// back whole.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace ScratchFiles {

// /tmp whatever TMPDIR says: the parent of the folders of sockets (a
// socket's path must fit the 108 bytes of its address) and of the folders
// that the servers' own user works in.
inline const std::filesystem::path SystemTemporary = "/tmp";

// A new folder "orvellan-TAG-" and a unique ending in the parent (the
// temporary folder by default); empty when it cannot be made.
inline std::filesystem::path MakeFolder(std::string_view tag,
                                        const std::filesystem::path& parent =
                                            std::filesystem::temp_directory_path()) {
  std::string pattern = (parent / ("orvellan-" + std::string(tag) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The folder and all it holds gone; nothing when it is gone already.
inline void Remove(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

// A scratch folder that is removed when it goes, also after a failed
// assertion ends the test early. Path is empty when it could not be made.
struct Folder {
  explicit Folder(std::string_view tag, const std::filesystem::path& parent =
                                            std::filesystem::temp_directory_path())
      : Path(MakeFolder(tag, parent)) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { Remove(Path); }

  std::filesystem::path Path;
};

// The file's bytes; empty when it cannot be read.
inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ScratchFiles
