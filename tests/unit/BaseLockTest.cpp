// What the locks of one desk keep out of another: a second open of the base
// stands for the other desk (open-file-description locks of two opens
// conflict even within one process), probed without waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/file/BaseFile.h"
#include "os/FileLock.h"
#include "os/SystemIoFaults.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;
using Os::FileLock::Range;

class BaseLockTest : public testing::Test {
 protected:
  void SetUp() override {
    directory = ScratchFiles::MakeFolder("locks");
    ASSERT_FALSE(directory.empty());
    Storage::File::BindBase(file, (directory / "vorla.dat").string());
    std::ofstream(file.Name, std::ios::binary) << std::string(3 * Storage::RecordSize, 'r');
    other = ::open(file.Name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_FALSE(Storage::Failed(Storage::File::OpenBase(file)));
  }
  void TearDown() override {
    Os::SystemIo::Faults::Disarm();
    if (file.Open) (void)Storage::File::CloseBase(file);
    ::close(other);
    fs::remove_all(directory);
  }

  // Whether the other desk could take this lock now.
  bool OtherCould(short type, Range range) const {
    struct flock probe {};
    probe.l_type = type;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(range.Start);
    probe.l_len = static_cast<off_t>(range.Length);
    EXPECT_EQ(::fcntl(other, F_OFD_GETLK, &probe), 0);
    return probe.l_type == F_UNLCK;
  }

  fs::path directory;
  Storage::File::BaseFileState file;
  int other = -1;
};

TEST_F(BaseLockTest, AClaimedPlaneKeepsOutOnlyBookingsOfThatPlaneAndARepair) {
  ASSERT_FALSE(Storage::Failed(Storage::File::ClaimRecord(file, 1)));
  // Readers of any data, and desks adding at the end, go on.
  EXPECT_TRUE(OtherCould(F_RDLCK, Os::FileLock::ToDataEnd(0)));
  EXPECT_TRUE(OtherCould(F_WRLCK, Os::FileLock::ToDataEnd(3 * Storage::RecordSize)));
  EXPECT_TRUE(OtherCould(F_WRLCK, {Os::FileLock::ClaimsStart + 2, 1})) << "another plane";
  EXPECT_FALSE(OtherCould(F_WRLCK, {Os::FileLock::ClaimsStart + 1, 1})) << "the same plane";
  EXPECT_FALSE(OtherCould(F_WRLCK, Os::FileLock::WholeFile)) << "a repair";

  ASSERT_FALSE(Storage::Failed(Storage::File::ReleaseRecord(file, 1)));
  EXPECT_TRUE(OtherCould(F_WRLCK, Os::FileLock::WholeFile));
}

TEST_F(BaseLockTest, NoLockOutlivesAStep) {
  Storage::PlaneRecord plane;
  plane.Seat = 4;
  ASSERT_FALSE(Storage::Failed(Storage::File::AppendRecord(file, Storage::EncodeRecord(plane))));
  ASSERT_FALSE(Storage::Failed(Storage::File::ClaimRecord(file, 3)));
  bool written = false;
  ASSERT_FALSE(Storage::Failed(Storage::File::WriteSeat(file, 3, 3, written)));
  ASSERT_FALSE(Storage::Failed(Storage::File::ReleaseRecord(file, 3)));
  Storage::RecordBytes bytes{};
  // At the end: fails, and must unlock too.
  EXPECT_TRUE(Storage::Failed(Storage::File::ReadRecord(file, bytes)));
  Storage::File::SeekRecord(file, 0);
  ASSERT_FALSE(Storage::Failed(Storage::File::ReadRecord(file, bytes)));
  EXPECT_TRUE(OtherCould(F_WRLCK, Os::FileLock::WholeFile));
  EXPECT_FALSE(Storage::Failed(Storage::File::RereadRecord(file, 3, bytes)));
  EXPECT_EQ(Storage::DecodeRecord(bytes).Seat, 3);
}

// The locks pass the fault seam like every other file call. A lock left
// held by a failed unlock would block the other desks for as long as this
// one runs, so the step reports it; a seat on the disk stays taken.
TEST_F(BaseLockTest, AFailedLockOrUnlockIsReported) {
  using Os::SystemIo::Faults::Kind;
  Storage::RecordBytes bytes{};
  Os::SystemIo::Faults::Arm({Kind::Lock, 1, EIO});
  Storage::File::SeekRecord(file, 0);
  EXPECT_EQ(Storage::File::ReadRecord(file, bytes).Error, EIO) << "lock of a read";
  EXPECT_EQ(Os::SystemIo::Faults::Calls(Kind::Any), Os::SystemIo::Faults::Calls(Kind::Lock))
      << "nothing read without its lock";

  Os::SystemIo::Faults::Arm({Kind::Lock, 2, EIO});
  Storage::File::SeekRecord(file, 0);
  EXPECT_EQ(Storage::File::ReadRecord(file, bytes).Error, EIO) << "unlock of a read";
  EXPECT_FALSE(OtherCould(F_WRLCK, {0, Storage::RecordSize})) << "the injected failure keeps it";

  Os::SystemIo::Faults::Arm({Kind::Lock, 1, EIO});
  bool written = true;
  EXPECT_EQ(Storage::File::WriteSeat(file, 1, 7, written).Error, EIO) << "lock of a seat";
  EXPECT_FALSE(written);
  Os::SystemIo::Faults::Arm({Kind::Lock, 2, EIO});
  EXPECT_EQ(Storage::File::WriteSeat(file, 1, 7, written).Error, EIO) << "unlock of a seat";
  EXPECT_TRUE(written);
  Os::SystemIo::Faults::Disarm();
  ASSERT_FALSE(Storage::Failed(Storage::File::RereadRecord(file, 1, bytes)));
  EXPECT_EQ(Storage::DecodeRecord(bytes).Seat, 7);
}

}  // namespace
