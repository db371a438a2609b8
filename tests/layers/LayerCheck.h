#pragma once
// Checks every project #include of the layered folders against the layer
// order and against the libraries each file's library links, as the
// CMakeLists.txt files declare them. The link order alone lets a wrong
// include through whenever the header needs no code from the library.
// It also checks that each file's names live in its folder's namespace.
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

// The namespace of each folder's code: a file of the folder (or of a folder
// below it without an entry of its own) declares its names in it, or in a
// namespace nested in it for one module (Os::SystemIo). Files outside the
// list are free.
struct FolderNamespace {
  const char* Folder;
  const char* Namespace;
};
inline constexpr FolderNamespace Namespaces[] = {
    {"os", "Os"},
    {"text", "Text"},
    {"console", "Console"},
    {"storage", "Storage"},
    {"storage/file", "Storage::File"},
    {"storage/folder", "Storage::Folder"},
    {"storage/journal", "Storage::Journal"},
    {"storage/server", "Storage::Server"},
    {"screens", "Screens"},
    {"app/desk", "Desk"},
    {"app/basetool", "BaseTool"},
};

std::vector<Finding> CheckTree(const std::filesystem::path& root);

// "FILE:LINE: MESSAGE"
std::string Describe(const Finding& finding);

}  // namespace LayerCheck
