#include "base/BaseFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/IoResult.h"
#include "runtime/ResultCodes.h"

namespace Base {

BaseFileState BaseFile;

namespace {

// Records are read through one buffer, so a scan costs about one system call
// per buffer, not one per record; memory stays the same for any base size.
constexpr std::size_t ReadBufferSize = 64 * 1024;

struct ReadBuffer {
  const BaseFileState* File = nullptr;  // whose bytes the buffer holds
  std::uint64_t Start = 0;              // file offset of Bytes[0]
  std::size_t Length = 0;
  std::uint8_t Bytes[ReadBufferSize];
};

ReadBuffer Buffer;

void Fail(int error) { Runtime::SetResult(Runtime::CodeForErrno(error)); }

void Forget(const BaseFileState& file) {
  if (Buffer.File == &file) Buffer.Length = 0;
}

bool Buffered(const BaseFileState& file, std::uint64_t offset) {
  return Buffer.File == &file && offset >= Buffer.Start &&
         offset + RecordSize <= Buffer.Start + Buffer.Length;
}

// Fills the buffer from offset on; false (with a result pending) on failure.
bool Fill(const BaseFileState& file, std::uint64_t offset) {
  Buffer.File = &file;
  Buffer.Start = offset;
  Buffer.Length = 0;
  while (Buffer.Length < ReadBufferSize) {
    const ssize_t got = pread(file.Handle, Buffer.Bytes + Buffer.Length,
                              ReadBufferSize - Buffer.Length,
                              static_cast<off_t>(offset + Buffer.Length));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Fail(errno);
      Buffer.Length = 0;
      return false;
    }
    if (got == 0) break;
    Buffer.Length += static_cast<std::size_t>(got);
    if (Buffer.Length >= RecordSize) break;
  }
  return true;
}

}  // namespace

void BindBase(BaseFileState& file, std::string name) {
  file = BaseFileState{};
  file.Name = std::move(name);
}

void OpenBase(BaseFileState& file) {
  // Never O_CREAT: the base must exist. Read and write even for the readers,
  // so a base that cannot be written is refused at once (5).
  const int handle = open(file.Name.c_str(), O_RDWR | O_CLOEXEC);
  if (handle < 0) {
    Fail(errno);
    return;
  }
  struct stat status;
  if (fstat(handle, &status) != 0) {
    Fail(errno);
    close(handle);
    return;
  }
  file.Handle = handle;
  file.Open = true;
  file.Position = 0;
  file.Size = static_cast<std::uint64_t>(status.st_size);
  Forget(file);
}

std::uint32_t RecordCount(const BaseFileState& file) {
  return static_cast<std::uint32_t>(file.Size / RecordSize);
}

void SeekRecord(BaseFileState& file, std::int32_t index) {
  if (!file.Open) {
    Runtime::SetResult(Runtime::Code::FileNotOpen);
    return;
  }
  if (index < 0) {
    Fail(EINVAL);
    return;
  }
  file.Position = static_cast<std::uint64_t>(index) * RecordSize;
}

bool AtEnd(const BaseFileState& file) { return file.Position >= file.Size; }

void ReadRecord(BaseFileState& file, RecordBytes& bytes) {
  if (!file.Open) {
    Runtime::SetResult(Runtime::Code::FileNotOpen);
    return;
  }
  if (!Buffered(file, file.Position)) {
    if (!Fill(file, file.Position)) return;
    if (Buffer.Length < RecordSize) {
      Runtime::SetResult(Runtime::Code::DiskRead);
      return;
    }
  }
  std::memcpy(bytes.data(), Buffer.Bytes + (file.Position - Buffer.Start), RecordSize);
  file.Position += RecordSize;
}

void ReadRecord(BaseFileState& file, PlaneRecord& record) {
  RecordBytes bytes{};
  ReadRecord(file, bytes);
  if (!Runtime::ResultPending()) record = DecodeRecord(bytes);
}

void WriteRecord(BaseFileState& file, const RecordBytes& bytes) {
  if (!file.Open) {
    Runtime::SetResult(Runtime::Code::FileNotOpen);
    return;
  }
  Forget(file);
  std::size_t written = 0;
  int error = 0;  // stays 0 for a write that stops short without one: a full disk
  while (written < RecordSize) {
    const ssize_t put = pwrite(file.Handle, bytes.data() + written, RecordSize - written,
                               static_cast<off_t>(file.Position + written));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) error = errno;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  if (written < RecordSize) {
    // A record cut short would make the base unreadable past it: cut the file
    // back to the records before this one when the write reached past its end.
    if (file.Position + RecordSize > file.Size &&
        ftruncate(file.Handle, static_cast<off_t>(file.Position)) == 0)
      file.Size = file.Position;
    Runtime::SetResult(error == 0 ? Runtime::Code::DiskWrite : Runtime::CodeForErrno(error));
    return;
  }
  // The record is promised to be in the file once written, power cut or not.
  if (fsync(file.Handle) != 0) {
    Fail(errno);
    return;
  }
  file.Position += RecordSize;
  if (file.Position > file.Size) file.Size = file.Position;
}

void WriteRecord(BaseFileState& file, const PlaneRecord& record) {
  WriteRecord(file, EncodeRecord(record));
}

void CloseBase(BaseFileState& file) {
  if (!file.Open) {
    Runtime::SetResult(Runtime::Code::FileNotOpen);
    return;
  }
  Forget(file);
  file.Open = false;
  const int handle = file.Handle;
  file.Handle = -1;
  // Not retried on EINTR: the descriptor is gone either way.
  if (close(handle) != 0) Fail(errno);
}

}  // namespace Base
