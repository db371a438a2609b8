#pragma once
// Copying a whole file, for the backup before a repair.
#include <string>

namespace BaseTool {

// Writes a copy of the open file's bytes under a new temporary name beside
// path (its name comes back in temporary), with the mode given, and flushes
// it; putting it in place is the caller's step, so the caller can order it
// with its other changes. On any failure no temporary is left. 0 or an errno.
int CopyBeside(int from, const std::string& path, unsigned mode, std::string& temporary);

}  // namespace BaseTool
