#pragma once
// The passenger log that belongs to a base file.
#include <string>
#include <string_view>

namespace Base {

// vorla.txt in the base file's folder.
std::string LogBeside(std::string_view baseFile);

}  // namespace Base
