// The base file's reader over arbitrary file contents: read record by record
// it gives every whole record exactly and then ends, or fails with 100 exactly
// when a piece shorter than a record is left; the search finds the first
// record with a number, or ends as that reading would.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/file/BaseFile.h"
#include "storage/folder/Reach.h"
#include "storage/PlaneRecord.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Storage::RecordSize;
using Fuzz::Require;

// Room for bases longer than a read of the search, so records are cut by the
// ends of its reads.
constexpr std::size_t MostGeneratedRecords = 8192;

// One temporary file for the whole run, removed at once and reached through
// its descriptor, so nothing is left behind however the run ends.
int BaseFd() {
  static int fd = -1;
  if (fd < 0) {
    const char* folder = getenv("TMPDIR");
    std::string pattern =
        std::string(folder != nullptr ? folder : "/tmp") + "/orvellan-fuzz-XXXXXX";
    fd = mkstemp(pattern.data());
    Require(fd >= 0, "no temporary file");
    unlink(pattern.c_str());
  }
  return fd;
}

std::string BasePath() { return "/proc/self/fd/" + std::to_string(BaseFd()); }

void Store(const std::vector<std::uint8_t>& bytes) {
  const int fd = BaseFd();
  Require(ftruncate(fd, 0) == 0, "the temporary file cannot be emptied");
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = pwrite(fd, bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(written));
    Require(put > 0, "the temporary file cannot be written");
    written += static_cast<std::size_t>(put);
  }
}

std::uint16_t NumberAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The input: 2 bytes, a count of generated records; 2 bytes, a number to look
// for; 1 byte, the step between generated numbers; then bytes that follow the
// generated records in the file (and fill their other fields).
std::vector<std::uint8_t> FileContents(const std::uint8_t* data, std::size_t size,
                                       std::uint16_t& sought) {
  // Mostly none: a large base is slow to write, and the small ones cover the
  // rest.
  const std::size_t count = data[0] | (data[1] << 8);
  const std::size_t generated = count <= MostGeneratedRecords ? count : 0;
  sought = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
  const std::uint16_t step = data[4];
  const std::uint8_t* tail = data + 5;
  const std::size_t tailSize = size - 5;
  std::vector<std::uint8_t> bytes(generated * RecordSize + tailSize);
  for (std::size_t i = 0; i < generated * RecordSize; ++i)
    bytes[i] = tailSize == 0 ? 0 : tail[i % tailSize];
  for (std::size_t i = 0; i < generated; ++i) {
    const auto number = static_cast<std::uint16_t>(i * step);
    bytes[i * RecordSize] = static_cast<std::uint8_t>(number & 0xFF);
    bytes[i * RecordSize + 1] = static_cast<std::uint8_t>(number >> 8);
  }
  if (tailSize > 0) std::memcpy(bytes.data() + generated * RecordSize, tail, tailSize);
  return bytes;
}

void CheckReading(const std::vector<std::uint8_t>& bytes) {
  Storage::File::BaseFileState file;
  // Reached through /proc/self/fd, a link made on purpose, as a user may.
  (void)Storage::Folder::ReachOf(BasePath());
  Storage::File::BindBase(file, BasePath());
  Require(!Storage::Failed(Storage::File::OpenBase(file)), "the base does not open");
  Require(Storage::File::RecordCount(file) == bytes.size() / RecordSize, "a wrong record count");
  std::size_t records = 0;
  Storage::Cause result = Storage::Cause::None;
  while (!Storage::File::AtEnd(file)) {
    Storage::RecordBytes record{};
    result = Storage::File::ReadRecord(file, record).Why;
    if (result != Storage::Cause::None) break;
    Require(std::memcmp(record.data(), bytes.data() + records * RecordSize, RecordSize) == 0,
            "a record read is not the record's bytes");
    // What is read and written back is the same 35 bytes, the destination's
    // length byte kept to its capacity.
    Storage::RecordBytes again = Storage::EncodeRecord(Storage::DecodeRecord(record));
    if (record[2] > Storage::DestinationCapacity) again[2] = record[2];
    Require(again == record, "a record does not survive decoding and encoding");
    ++records;
  }
  Require(records == bytes.size() / RecordSize, "not every whole record was read");
  if (bytes.size() % RecordSize == 0) {
    Require(result == Storage::Cause::None, "a base of whole records fails");
  } else {
    Require(result == Storage::Cause::Damaged, "a trailing piece is not reported damaged");
  }
  Require(!Storage::Failed(Storage::File::CloseBase(file)), "the base does not close");
}

void CheckSearch(const std::vector<std::uint8_t>& bytes, std::uint16_t number) {
  std::int64_t expected = -1;
  for (std::size_t i = 0; i < bytes.size() / RecordSize; ++i) {
    if (NumberAt(bytes, i * RecordSize) == number) {
      expected = static_cast<std::int64_t>(i);
      break;
    }
  }
  const Storage::Cause expectedResult = expected < 0 && bytes.size() % RecordSize != 0
                                            ? Storage::Cause::Damaged
                                            : Storage::Cause::None;

  Storage::File::BaseFileState file;
  // Reached through /proc/self/fd, a link made on purpose, as a user may.
  (void)Storage::Folder::ReachOf(BasePath());
  Storage::File::BindBase(file, BasePath());
  Require(!Storage::Failed(Storage::File::OpenBase(file)), "the base does not open");
  std::int64_t index = -1;
  const Storage::Cause result = Storage::File::FindRecordNumber(file, number, index).Why;
  Require(index == expected, "the search finds another record than the first with the number");
  Require(result == expectedResult, "the search ends otherwise than reading would");
  Require(!Storage::Failed(Storage::File::CloseBase(file)), "the base does not close");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::uint16_t sought = 0;
  const std::vector<std::uint8_t> bytes = FileContents(data, size, sought);
  Store(bytes);
  CheckReading(bytes);
  CheckSearch(bytes, sought);
  const std::size_t whole = bytes.size() / RecordSize;
  if (whole > 0) CheckSearch(bytes, NumberAt(bytes, (whole - 1) * RecordSize));
  // The first bytes of a trailing piece look like a number but are none.
  if (bytes.size() % RecordSize >= 2) CheckSearch(bytes, NumberAt(bytes, whole * RecordSize));
  return 0;
}
