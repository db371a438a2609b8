#pragma once
// Reading a whole input file into memory; "-" is standard input.
#include <string>

namespace BaseTool {

constexpr std::string_view StandardInputName = "-";

// 0, or the errno of the failure.
int ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace BaseTool
