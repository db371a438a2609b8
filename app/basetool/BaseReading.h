#pragma once
// Opening a base only to read it: the commands that read need no write
// access, unlike the desk. The records are then read with Base's record
// operations, which buffer them.
#include <string>

#include "base/BaseFile.h"

namespace BaseTool {

// 0, or the errno of the failed open; a directory is refused with EISDIR.
int OpenBaseForReading(Base::BaseFileState& file, const std::string& path);

// "path: reading record 5 failed (result 162)", for a pending result.
std::string ReadFailure(const std::string& path, std::uint64_t index, std::uint16_t result);

}  // namespace BaseTool
