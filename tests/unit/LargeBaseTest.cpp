// A base of more than 2^32 records (a sparse file of 150 GB that holds only a
// few real records): counts, positions and indexes do not wrap. Nothing here
// reads the whole file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/BaseFile.h"
#include "screens/FindPlane.h"
#include "screens/PlaneLookup.h"
#include "storage/IoResult.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;
using Base::RecordSize;

constexpr std::uint64_t Count = (std::uint64_t{1} << 32) + 5;
constexpr std::uint64_t Far = (std::uint64_t{1} << 32) + 2;  // wraps to 2 in 32 bits

Base::RecordBytes Numbered(std::uint16_t number) {
  Base::PlaneRecord record;
  record.Number = number;
  record.Seat = 7;
  return Base::EncodeRecord(record);
}

class LargeBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    Runtime::IoResult();
    directory = ScratchFiles::MakeFolder("large");
    ASSERT_FALSE(directory.empty());
    name = (directory / "vorla.dat").string();
    const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::ftruncate(handle, static_cast<off_t>(Count * RecordSize)), 0);
    Put(handle, 2, Numbered(2));
    Put(handle, Far, Numbered(4242));
    ::close(handle);
  }
  void TearDown() override {
    if (Base::BaseFile.Open) Base::CloseBase(Base::BaseFile);
    Runtime::IoResult();
    fs::remove_all(directory);
  }
  static void Put(int handle, std::uint64_t index, const Base::RecordBytes& bytes) {
    ASSERT_EQ(::pwrite(handle, bytes.data(), RecordSize, static_cast<off_t>(index * RecordSize)),
              static_cast<ssize_t>(RecordSize));
  }
  static std::uint16_t NumberAt(std::uint64_t index) {
    Base::SeekRecord(Base::BaseFile, index);
    Base::PlaneRecord record;
    Base::ReadRecord(Base::BaseFile, record);
    EXPECT_EQ(Runtime::IoResult(), 0);
    return record.Number;
  }

  fs::path directory;
  std::string name;
};

TEST_F(LargeBaseTest, CountsAndReadsPastRecord2To32) {
  Base::BindBase(Base::BaseFile, name);
  // The positioned read that details and booking make of the plane found.
  const Base::RecordBytes bytes = Base::OpenAtPlane(Far);
  EXPECT_EQ(Base::DecodeRecord(bytes).Number, 4242);
  EXPECT_EQ(Base::RecordCount(Base::BaseFile), Count);
  EXPECT_EQ(NumberAt(2), 2);
  Base::CloseBase(Base::BaseFile);
}

// The booking's write-back and the adding form's append land where they
// belong, not over record 2 or record 5.
TEST_F(LargeBaseTest, WritesPastRecord2To32) {
  Base::BindBase(Base::BaseFile, name);
  Base::OpenBase(Base::BaseFile);
  Base::SeekRecord(Base::BaseFile, Far);
  Base::WriteRecord(Base::BaseFile, Numbered(4343));
  ASSERT_EQ(Runtime::IoResult(), 0);
  Base::CloseBase(Base::BaseFile);

  Base::OpenBaseAtEnd(Base::BaseFile);
  EXPECT_EQ(Base::BaseFile.Position, Count * RecordSize);
  Base::WriteRecord(Base::BaseFile, Numbered(77));
  ASSERT_EQ(Runtime::IoResult(), 0);
  Base::CloseBase(Base::BaseFile);

  Base::OpenBase(Base::BaseFile);
  EXPECT_EQ(Base::RecordCount(Base::BaseFile), Count + 1);
  EXPECT_EQ(NumberAt(Far), 4343);
  EXPECT_EQ(NumberAt(Count), 77);
  EXPECT_EQ(NumberAt(2), 2);
  EXPECT_EQ(NumberAt(5), 0);
  Base::CloseBase(Base::BaseFile);
}

}  // namespace
