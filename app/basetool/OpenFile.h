#pragma once
// Opening the files the commands name, refusing what is not a file: a FIFO,
// a device or a socket named as the base or the log would block in open or
// give endless bytes, so the kind is checked on the opened descriptor (no
// window between a check and the open) before anything is read.
#include <string>
#include <sys/stat.h>

namespace BaseTool {

// Returned instead of an errno for a file of a kind not accepted.
constexpr int NotAFile = -1;  // no errno is negative

// Opens path with access (O_RDONLY or O_RDWR) without blocking, then checks
// its kind on the descriptor: a regular file, or a pipe (an import's input
// may come from another program), which is opened waiting for its writer, as
// a reader of a pipe expects. 0 with handle and status set, NotAFile (status
// says what the file is), or an errno (EISDIR for a directory).
int OpenFile(const std::string& path, int access, int& handle, struct stat& status);

// The message for a failed OpenFile: "path: Is a directory",
// "path: a FIFO, not a regular file".
std::string OpenFailure(const std::string& path, int error, const struct stat& status);

}  // namespace BaseTool
