// A base of more than 2^32 records (a sparse file of 150 GB that holds only a
// few real records): counts, positions and indexes do not wrap. Nothing here
// reads the whole file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/Home.h"
#include "Planes.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;
using Storage::RecordSize;

// The 1 is widened before the shift, which would overflow a 32-bit int. Cut to 32 bits, this count
// would be 5, so a wrapped append would land on record 5.
constexpr std::uint64_t Count = (std::uint64_t{1} << 32) + 5;
constexpr std::uint64_t Far = (std::uint64_t{1} << 32) + 2;  // wraps to 2 in 32 bits

Storage::RecordBytes Numbered(std::uint16_t number) {
  return Storage::EncodeRecord(Planes::Plane({.Number = number, .Seat = 7}));
}

class LargeBaseTest : public testing::Test {
 protected:
  // Builds the base by hand with plain system calls and opens it as a home only once it is
  // complete. Records 2 and Far carry different numbers, so a read at Far that wrapped would
  // return 2 instead of 4242.
  void SetUp() override {
    directory = ScratchFiles::MakeFolder("large");
    ASSERT_FALSE(directory.empty());
    name = (directory / "vorla.dat").string();
    const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(handle, 0);
    // Extends the file to 4294967301 * 35 = 150323855535 bytes without writing them; the gaps read
    // back as zeros.
    ASSERT_EQ(::ftruncate(handle, static_cast<off_t>(Count * RecordSize)), 0);
    Put(handle, 2, Numbered(2));
    Put(handle, Far, Numbered(4242));
    ::close(handle);
    home = Storage::OpenHome(name);
  }
  // The home is closed before its folder is removed.
  void TearDown() override {
    Storage::CloseHome(home);
    fs::remove_all(directory);
  }
  // Writes at an absolute byte offset, index times record size, computed in 64 bits. The handle's
  // own file position plays no part, so the order of calls is free.
  static void Put(int handle, std::uint64_t index, const Storage::RecordBytes& bytes) {
    ASSERT_EQ(::pwrite(handle, bytes.data(), RecordSize, static_cast<off_t>(index * RecordSize)),
              static_cast<ssize_t>(RecordSize));
  }
  // Uses EXPECT because ASSERT cannot leave a function that returns a value. A read that does not
  // give exactly one record yields a default record, so records[0] is never taken from an empty
  // list.
  Storage::PlaneRecord At(std::uint64_t index) {
    std::vector<Storage::RecordBytes> records;
    EXPECT_FALSE(Storage::Failed(Storage::ReadRecords(home, index, 1, records)));
    if (records.size() != 1) return {};
    return Storage::DecodeRecord(records[0]);
  }

  fs::path directory;
  std::string name;
  Storage::Home home = Storage::OpenHome("");
};

TEST_F(LargeBaseTest, CountsAndReadsPastRecord2To32) {
  EXPECT_EQ(At(Far).Number, 4242);
  std::uint64_t count = 0;
  ASSERT_FALSE(Storage::Failed(Storage::CountRecords(home, count)));
  EXPECT_EQ(count, Count);
  EXPECT_EQ(At(2).Number, 2);
}

// The booking's seat and the adding form's append land where they belong,
// not over record 2 or record 5.
TEST_F(LargeBaseTest, WritesPastRecord2To32) {
  ASSERT_FALSE(Storage::Failed(Storage::ReadyToBook(home)));
  // Starts as SoldOut so that Booked below can only come from the call.
  Storage::Booking booking = Storage::Booking::SoldOut;
  ASSERT_FALSE(Storage::Failed(Storage::Book(home, static_cast<std::int64_t>(Far), {}, booking)));
  EXPECT_EQ(booking, Storage::Booking::Booked);
  ASSERT_FALSE(Storage::Failed(Storage::AddPlane(home, Numbered(77))));

  std::uint64_t count = 0;
  ASSERT_FALSE(Storage::Failed(Storage::CountRecords(home, count)));
  EXPECT_EQ(count, Count + 1);
  EXPECT_EQ(At(Far).Number, 4242);
  // One seat fewer than the 7 that Numbered stored.
  EXPECT_EQ(At(Far).Seat, 6);
  // The old count is the index of the appended record.
  EXPECT_EQ(At(Count).Number, 77);
  EXPECT_EQ(At(2).Number, 2);
  EXPECT_EQ(At(2).Seat, 7);
  // Record 5 was never written, so it still reads as zeros unless the append wrapped onto it.
  EXPECT_EQ(At(5).Number, 0);
}

}  // namespace
