#pragma once
// Copying a whole file, for the backup before a repair.
#include <string>

namespace BaseTool {

// Puts a copy of the open file's bytes at path with the mode given, all or
// nothing: the copy is written under a temporary name in the same folder and
// flushed, then renamed over path and the folder flushed. On any failure the
// file at path (an older backup) is as it was and the temporary is gone.
// 0 or an errno.
int ReplaceWithCopy(int from, const std::string& path, unsigned mode);

}  // namespace BaseTool
