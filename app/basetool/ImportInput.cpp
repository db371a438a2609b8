#include "app/basetool/ImportInput.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/basetool/OpenFile.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"
#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/SystemFailure.h"

namespace BaseTool {

namespace {

constexpr std::size_t ReadBlock = 64 * 1024;

std::string TemporaryFolder() {
  const char* folder = ::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A block from the source, written to the copy as well.
std::string_view Keep(ImportInput& input) {
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadSome(input.Source, input.Block.data(), ReadBlock);
  if (read.Error != 0) {
    input.Failure = SystemError(input.Name, read.Error);
    return {};
  }
  const std::string_view piece(input.Block.data(), read.Done);
  if (const Os::SystemIo::Transfer kept = Os::SystemIo::WriteAt(input.Handle, piece, input.Offset);
      kept.Error != 0) {
    input.Failure = SystemError(input.Name + ", kept in " + TemporaryFolder(), kept.Error);
    return {};
  }
  if (read.Done == 0) {
    // Kept whole: from now on the copy is the input.
    if (input.Source != STDIN_FILENO) Os::SystemIo::Close(input.Source);
    input.Source = -1;
  }
  input.Offset += read.Done;
  input.Kept = input.Offset;
  return piece;
}

std::string_view Read(ImportInput& input) {
  if (!input.Failure.empty()) return {};
  // Where the copy ends the source goes on (a first reading that stopped early).
  if (input.Source >= 0 && input.Offset == input.Kept) return Keep(input);
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(input.Handle, input.Block.data(), ReadBlock, input.Offset);
  if (read.Error != 0) {
    input.Failure = SystemError(input.Name, read.Error);
    return {};
  }
  input.Offset += read.Done;
  return {input.Block.data(), read.Done};
}

int KeepInTemporaryFile(ImportInput& input, std::string& failure) {
  const std::string folder = TemporaryFolder();
  const Os::SystemIo::Opened copy =
      Os::SystemIo::Open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (copy.Error != 0) {
    failure = SystemError(input.Name + ": a temporary file in " + folder, copy.Error);
    return copy.Error;
  }
  input.Handle = copy.Handle;
  return 0;
}

}  // namespace

int OpenImportInput(const std::string& path, ImportInput& input, std::string& failure) {
  input = ImportInput{};
  input.Block.resize(ReadBlock);
  if (path == StandardInputName) {
    input.Name = "standard input";
    input.Source = STDIN_FILENO;
    return KeepInTemporaryFile(input, failure);
  }
  input.Name = path;
  int handle = -1;
  struct stat status{};
  int error = OpenFile(path, O_RDONLY, handle, status);
  if (error != 0) {
    failure = OpenFailure(path, error, status);
    return error;
  }
  if (!S_ISREG(status.st_mode)) {
    input.Source = handle;
    error = KeepInTemporaryFile(input, failure);
    if (error != 0) Os::SystemIo::Close(handle);
    return error;
  }
  // Read under a shared lock, as a desk appends to the passenger log under
  // an exclusive one: never half an entry, and the same text both times.
  error = LockOtherFile(handle, Os::FileLock::Mode::Shared, path);
  if (error != 0) {
    failure = Storage::SystemFailure(path, error).Detail;
    Os::SystemIo::Close(handle);
    return error;
  }
  input.Handle = handle;
  input.Size = static_cast<std::uint64_t>(status.st_size);
  return 0;
}

NextPiece ReadFromStart(ImportInput& input) {
  input.Offset = 0;
  return [&input]() { return Read(input); };
}

void CloseImportInput(ImportInput& input) {
  if (input.Source >= 0 && input.Source != STDIN_FILENO) Os::SystemIo::Close(input.Source);
  if (input.Handle >= 0) Os::SystemIo::Close(input.Handle);  // and the lock with it
  input.Source = -1;
  input.Handle = -1;
}

}  // namespace BaseTool
