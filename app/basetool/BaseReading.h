#pragma once
// Opening a base only to read it: the commands that read need no write
// access, unlike the desk. The records are then read with Base's record
// operations, which buffer them.
#include <string>

#include "storage/BaseFile.h"

namespace BaseTool {

// 0, or the failure of the open (see OpenFile) with its message: a
// directory, a FIFO or a device is refused.
int OpenBaseForReading(Base::BaseFileState& file, const std::string& path,
                       std::string& failure);

// "path: reading record 5 failed (result 162)", for a pending result.
std::string ReadFailure(const std::string& path, std::uint64_t index, std::uint16_t result);

// After reading record index of the open base: false when nothing failed;
// otherwise the base is closed, standard output flushed, the failure reported
// (ReadFailure), and true.
bool ReadFailed(Base::BaseFileState& file, const std::string& path, std::uint64_t index);

}  // namespace BaseTool
