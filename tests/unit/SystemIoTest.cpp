#include "os/SystemIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "os/SystemIoFaults.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;
using SystemIo::Faults::Kind;
using SystemIo::Faults::Plan;

class SystemIoTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = ScratchFiles::MakeFolder("io");
    ASSERT_FALSE(folder.empty());
    path = (folder / "file").string();
  }
  void TearDown() override {
    SystemIo::Faults::Disarm();
    if (handle >= 0) ::close(handle);
    fs::remove_all(folder);
  }

  void Store(const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Stored() const { return ScratchFiles::ReadWhole(path); }
  int OpenStored() {
    handle = ::open(path.c_str(), O_RDWR);
    return handle;
  }

  fs::path folder;
  std::string path;
  int handle = -1;
};

struct TransferCase {
  const char* Fault;
  std::size_t Done;
  int Error;
  std::uint64_t Calls;  // write calls made
};

// One meaning per outcome: interruptions and short transfers are finished by
// the layer, a transfer of nothing is a full disk, an error stops the write.
TEST_F(SystemIoTest, WriteOutcomes) {
  const TransferCase cases[] = {
      {"kind=pwrite,nth=1,errno=EINTR", 6, 0, 2},
      {"kind=pwrite,nth=1,errno=short", 6, 0, 2},
      {"kind=pwrite,nth=2,errno=short", 6, 0, 1},  // never reached: one call did it all
      {"kind=pwrite,nth=1,errno=zero", 0, ENOSPC, 1},
      {"kind=pwrite,nth=1,errno=EIO", 0, EIO, 1},
      {"kind=pwrite,nth=2,errno=full", 6, 0, 1},
      {"kind=pwrite,nth=1,errno=full", 3, ENOSPC, 2},
  };
  Store("");
  ASSERT_GE(OpenStored(), 0);
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.Fault);
    Plan plan;
    ASSERT_TRUE(SystemIo::Faults::ParsePlan(c.Fault, plan));
    SystemIo::Faults::Arm(plan);
    const SystemIo::Transfer result = SystemIo::WriteAt(handle, "abcdef", 0);
    EXPECT_EQ(result.Done, c.Done);
    EXPECT_EQ(result.Error, c.Error);
    EXPECT_EQ(SystemIo::Faults::Calls(Kind::Pwrite), c.Calls);
  }
}

TEST_F(SystemIoTest, ReadsFinishShortTransfersAndStopAtTheEnd) {
  Store("abcdef");
  ASSERT_GE(OpenStored(), 0);
  char bytes[16] = {};
  Plan plan;
  ASSERT_TRUE(SystemIo::Faults::ParsePlan("kind=pread,nth=1,errno=short", plan));
  SystemIo::Faults::Arm(plan);
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, bytes, sizeof bytes, 1);
  EXPECT_EQ(read.Error, 0);
  EXPECT_EQ(std::string(bytes, read.Done), "bcdef");
  EXPECT_EQ(SystemIo::Faults::Fired(), 1u);
}

// Terminal calls are counted apart, so "any" reaches only file calls.
TEST_F(SystemIoTest, AnyCountsFileCallsOnly) {
  Store("");
  ASSERT_GE(OpenStored(), 0);
  Plan plan;
  ASSERT_TRUE(SystemIo::Faults::ParsePlan("kind=any,nth=2,errno=EIO", plan));
  SystemIo::Faults::Arm(plan);
  EXPECT_EQ(SystemIo::WriteAll(handle, "x", SystemIo::Channel::Terminal).Error, 0);
  EXPECT_EQ(SystemIo::Sync(handle), 0);
  EXPECT_EQ(SystemIo::WriteAll(handle, "y", SystemIo::Channel::Terminal).Error, 0);
  EXPECT_EQ(SystemIo::Sync(handle), EIO);
  EXPECT_EQ(SystemIo::Faults::Calls(Kind::Terminal), 2u);
  EXPECT_EQ(SystemIo::Faults::Calls(Kind::Any), 2u);
}

TEST_F(SystemIoTest, PlansAreReadStrictly) {
  Plan plan;
  EXPECT_TRUE(SystemIo::Faults::ParsePlan("kind=ftruncate,nth=3,errno=EDQUOT", plan));
  EXPECT_EQ(plan.Target, Kind::Truncate);
  EXPECT_EQ(plan.Nth, 3u);
  EXPECT_EQ(plan.Error, EDQUOT);
  EXPECT_EQ(SystemIo::Faults::PlanText(plan), "kind=ftruncate,nth=3,errno=EDQUOT");
  for (const char* bad : {"", "kind=write", "kind=write,nth=0,errno=EIO", "kind=seek,nth=1,errno=EIO",
                          "kind=write,nth=1,errno=EWHAT", "nth=1,errno=EIO,colour=red"}) {
    EXPECT_FALSE(SystemIo::Faults::ParsePlan(bad, plan)) << bad;
  }
}

struct ReplaceCase {
  const char* Name;
  std::string Old;
  std::string Bytes;
  std::uint64_t Offset;
  bool CutAfter;
  std::string New;
};

// Each call of a replacement failed in turn, with each kind of failure: the
// file is the old one or the new one, never a mix.
TEST_F(SystemIoTest, ReplacementIsWholeOrAbsentWhicheverCallFails) {
  const ReplaceCase cases[] = {
      {"in place", "0123456789", "abc", 4, false, "0123abc789"},
      {"over a piece at the end", "0123456", "abcdef", 5, false, "01234abcdef"},
      {"cutting what follows", "0123456789", "ab", 3, true, "012ab"},
      {"onto an empty file", "", "abc", 0, true, "abc"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Store(c.Old);
    ASSERT_GE(OpenStored(), 0);
    SystemIo::Faults::Disarm();
    ASSERT_EQ(SystemIo::ReplaceAt(handle, c.Bytes, c.Offset, c.Old.size(), c.CutAfter).Error, 0);
    EXPECT_EQ(Stored(), c.New);
    const std::uint64_t calls = SystemIo::Faults::Calls(Kind::Any);
    for (const char* failure : {"EIO", "ENOSPC", "full"}) {
      for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        const std::string text =
            "kind=any,nth=" + std::to_string(nth) + ",errno=" + failure;
        SCOPED_TRACE(text);
        Store(c.Old);
        Plan plan;
        ASSERT_TRUE(SystemIo::Faults::ParsePlan(text, plan));
        SystemIo::Faults::Arm(plan);
        const SystemIo::Replaced replaced =
            SystemIo::ReplaceAt(handle, c.Bytes, c.Offset, c.Old.size(), c.CutAfter);
        EXPECT_TRUE(replaced.PutBack);
        EXPECT_EQ(Stored(), replaced.Error == 0 ? c.New : c.Old);
      }
    }
    ::close(handle);
    handle = -1;
  }
}

}  // namespace
