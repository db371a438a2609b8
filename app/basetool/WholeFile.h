#pragma once
// Reading a whole input file into memory; "-" is standard input.
#include <string>

#include "app/basetool/OpenFile.h"

namespace BaseTool {

constexpr std::string_view StandardInputName = "-";

// 0, or the failure (see OpenFile) with its message; "-" is read whatever it is.
int ReadWholeFile(const std::string& path, std::string& bytes, std::string& failure);

}  // namespace BaseTool
