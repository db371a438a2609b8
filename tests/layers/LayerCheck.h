#pragma once
// Checks every project #include of the layered folders against the layer
// order and against the libraries each file's library links, as the
// CMakeLists.txt files declare them. The link order alone lets a wrong
// include through whenever the header needs no code from the library.
#include <filesystem>
#include <string>
#include <vector>

namespace LayerCheck {

struct Finding {
  std::string File;  // relative to the tree's root
  int Line = 0;
  std::string Message;
};

// The layered folders, bottom first; a file may include from its own layer
// and the layers below it. Files elsewhere (tests, tools, bench) are free.
inline constexpr const char* Layers[] = {"os", "text", "console", "storage", "screens", "app"};

std::vector<Finding> CheckTree(const std::filesystem::path& root);

// "FILE:LINE: MESSAGE"
std::string Describe(const Finding& finding);

}  // namespace LayerCheck
