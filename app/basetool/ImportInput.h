#pragma once
// The input of an import, read twice in pieces: once to check every row,
// once to append the planes, so memory never grows with the input. A regular
// file is read again from its start, held open under a shared lock the whole
// time; standard input ("-") or a pipe is kept on its way in, the first time,
// in an unnamed temporary file (in TMPDIR, or /tmp) that goes when it closes.
#include <cstdint>
#include <string>

#include "app/basetool/ImportRows.h"

namespace BaseTool {

constexpr std::string_view StandardInputName = "-";

struct ImportInput {
  std::string Name;        // for messages
  int Handle = -1;         // the file, or the temporary copy
  int Source = -1;         // standard input or a pipe, until it is kept whole
  std::uint64_t Size = 0;  // a regular file's size; 0 when not known
  std::uint64_t Offset = 0;
  std::uint64_t Kept = 0;  // bytes of the source in the copy so far
  std::string Block;
  std::string Failure;     // the first failure of a read, for the message
};

// 0, or the failure (see OpenFile) with its message.
int OpenImportInput(const std::string& path, ImportInput& input, std::string& failure);
// The pieces from the start of the input; a failure ends them early with
// input.Failure set.
NextPiece ReadFromStart(ImportInput& input);
void CloseImportInput(ImportInput& input);

}  // namespace BaseTool
