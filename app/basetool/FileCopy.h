#pragma once
// Copying a whole file, for the backup before a repair.
#include <string>

namespace BaseTool {

// Copies the open file's bytes to a new file at path (replacing one there),
// with the mode given, and flushes the copy to the disk. 0 or an errno.
int CopyToFile(int from, const std::string& path, unsigned mode);

}  // namespace BaseTool
