#pragma once
// The passenger log that belongs to a base file.
#include <string>
#include <string_view>

namespace Storage::File {

// vorla.txt in the base file's folder.
std::string LogBeside(std::string_view baseFile);

}  // namespace Storage::File
