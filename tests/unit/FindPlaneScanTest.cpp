// The search for a plane number: the first record in file order, found in
// whatever piece of the file it lies, and the same end as reading the records
// one by one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/file/BaseFile.h"
#include "storage/Home.h"
#include "screens/StopCodes.h"
#include "ScratchFiles.h"

namespace {

using Storage::File::BaseFileState;
using Storage::RecordSize;
namespace fs = std::filesystem;

// Every byte but the numbers is this, so a search for 0xABAB may only match
// inside a record, which it must not.
constexpr char Filler = '\xAB';
constexpr std::uint16_t FillerNumber = 0xABAB;

std::string Records(const std::vector<std::uint16_t>& numbers) {
  std::string bytes(numbers.size() * RecordSize, Filler);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    bytes[i * RecordSize] = static_cast<char>(numbers[i] & 0xFF);
    bytes[i * RecordSize + 1] = static_cast<char>(numbers[i] >> 8);
  }
  return bytes;
}

// Numbers 1, 2, 3, ...: each record's number is its index plus one.
std::vector<std::uint16_t> Counting(std::size_t count) {
  std::vector<std::uint16_t> numbers(count);
  for (std::size_t i = 0; i < count; ++i) numbers[i] = static_cast<std::uint16_t>(i + 1);
  return numbers;
}

class FindPlaneScanTest : public testing::Test {
 protected:
  void SetUp() override {
    directory = ScratchFiles::MakeFolder("scan");
    ASSERT_FALSE(directory.empty());
    Storage::File::BindBase(file, (directory / "vorla.dat").string());
  }
  void TearDown() override {
    if (file.Open) (void)Storage::File::CloseBase(file);
    fs::remove_all(directory);
  }

  void Store(const std::string& bytes) { std::ofstream(file.Name, std::ios::binary) << bytes; }

  struct Found {
    std::int64_t Index;
    std::uint16_t Result;
  };
  Found Search(std::uint16_t number) {
    EXPECT_FALSE(Storage::Failed(Storage::File::OpenBase(file)));
    std::int64_t index = -2;
    const std::uint16_t result = Screens::StopCodeOf(Storage::File::FindRecordNumber(file, number, index));
    EXPECT_FALSE(Storage::Failed(Storage::File::CloseBase(file)));
    return {index, result};
  }

  fs::path directory;
  BaseFileState file;
};

TEST_F(FindPlaneScanTest, FindsTheFirstRecordWithTheNumber) {
  struct Case {
    const char* What;
    std::vector<std::uint16_t> Numbers;
    std::uint16_t Number;
    std::int64_t Index;
  };
  const Case cases[] = {
      {"the first record", {0, 5, 6}, 0, 0},
      {"the last record", {1, 2, 65535}, 65535, 2},
      {"duplicates", {1, 2, 7, 3, 4, 7}, 7, 2},
      {"absent", {1, 2, 3}, 4, -1},
      {"the bytes of a number elsewhere in a record", {1, 2, 3}, FillerNumber, -1},
      // Little-endian: 0x0102 is stored as 02 01.
      {"the bytes swapped", {0x0201}, 0x0102, -1},
      {"an empty base", {}, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Store(Records(c.Numbers));
    const Found found = Search(c.Number);
    EXPECT_EQ(found.Index, c.Index);
    EXPECT_EQ(found.Result, 0);
  }
}

// The file is read in pieces of some power of two of 4 KiB or more: the
// records around every 4 KiB boundary, the one cut by it included, are found
// at their own index.
TEST_F(FindPlaneScanTest, FindsRecordsCutByTheEndOfAReadPiece) {
  constexpr std::size_t Count = 8192;  // 280 KiB
  Store(Records(Counting(Count)));
  constexpr std::size_t Page = 4096;
  for (std::size_t boundary = Page; boundary < Count * RecordSize; boundary += Page) {
    const std::size_t cut = boundary / RecordSize;  // the record that holds the boundary byte
    for (std::size_t index = cut - 1; index <= cut + 1 && index < Count; ++index) {
      const Found found = Search(static_cast<std::uint16_t>(index + 1));
      ASSERT_EQ(found.Index, static_cast<std::int64_t>(index)) << "boundary " << boundary;
      ASSERT_EQ(found.Result, 0);
    }
  }
  const Found absent = Search(0);
  EXPECT_EQ(absent.Index, -1);
  EXPECT_EQ(absent.Result, 0);
}

TEST_F(FindPlaneScanTest, ADuplicateInALaterPieceIsNeverFound) {
  std::vector<std::uint16_t> numbers(6000, 1);
  numbers[1872] = 9;  // cut by 64 KiB
  numbers[5999] = 9;
  Store(Records(numbers));
  EXPECT_EQ(Search(9).Index, 1872);
}

// A piece shorter than a record fails as reading it would (100), but only
// when the search gets there.
TEST_F(FindPlaneScanTest, ATrailingPieceFailsOnlyWhenReached) {
  struct Case {
    std::size_t Records;
    std::size_t PieceBytes;
    std::uint16_t Number;
    std::int64_t Index;
    std::uint16_t Result;
  };
  const Case cases[] = {
      {3, 10, 0, -1, Screens::Code::DiskRead},
      {3, 1, 0, -1, Screens::Code::DiskRead},
      {3, 34, 0, -1, Screens::Code::DiskRead},
      {0, 20, 0, -1, Screens::Code::DiskRead},
      {3, 10, 3, 2, 0},  // the last whole record
      {3, 10, 1, 0, 0},
      {6000, 7, 0, -1, Screens::Code::DiskRead},  // the piece in a later read
      {6000, 7, 6000, 5999, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Records << " records and " << c.PieceBytes
                                    << " bytes, number " << c.Number);
    // The piece's bytes are no help: a number in them is never found.
    Store(Records(Counting(c.Records)) + std::string(c.PieceBytes, '\0'));
    const Found found = Search(c.Number);
    EXPECT_EQ(found.Index, c.Index);
    EXPECT_EQ(found.Result, c.Result);
  }
}

TEST_F(FindPlaneScanTest, AClosedFileIsNotSearched) {
  Store(Records({1}));
  std::int64_t index = 0;
  EXPECT_EQ(Storage::File::FindRecordNumber(file, 1, index).Why, Storage::Cause::NotOpen);
  EXPECT_EQ(index, -1);
}

// The home's search gives the record with the index, and a trailing piece
// reached fails with 100 and a line naming the file.
TEST_F(FindPlaneScanTest, TheHomeFindsIndexAndRecordAndReportsAPiece) {
  Store(Records({4, 5, 6}));
  Storage::Home home = Storage::OpenHome(file.Name);
  Storage::FoundPlane found;
  ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, 5, found)));
  EXPECT_EQ(found.Index, 1);
  EXPECT_EQ(Storage::DecodeRecord(found.Record).Number, 5);
  ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, 7, found)));
  EXPECT_EQ(found.Index, -1);

  Store(Records({4, 5, 6}) + "abc");
  ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, 6, found)));
  EXPECT_EQ(found.Index, 2);
  const Storage::Status piece = Storage::FindPlane(home, 7, found);
  EXPECT_EQ(piece.Why, Storage::Cause::Damaged);
  EXPECT_EQ(piece.Detail, file.Name + ": a partial record of 3 bytes at byte 105");
  EXPECT_EQ(found.Index, -1);

  fs::remove(file.Name);
  EXPECT_EQ(Storage::FindPlane(home, 5, found).Detail, file.Name + ": No such file or directory");
  Storage::CloseHome(home);
}

}  // namespace
