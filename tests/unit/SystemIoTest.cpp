/*
 * Runs the system call layer against real scratch files and a pseudo-terminal, and makes chosen
 * calls fail to check what is left behind. A fault plan names a kind of call, which one of them to
 * hit and the error to give; it is parsed from text or built directly, then armed, and counters
 * tell how many calls were made. The replacement tests first run without a fault to count the
 * calls, then repeat the work for every call and failure. An armed plan is shared state outside
 * the fixture, so the teardown disarms it.
 */
#include "os/SystemIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/SystemIoFaults.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;
using Os::SystemIo::Faults::Kind;
using Os::SystemIo::Faults::Plan;

class SystemIoTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = ScratchFiles::MakeFolder("io");
    ASSERT_FALSE(folder.empty());
    path = (folder / "file").string();
  }
  void TearDown() override {
    Os::SystemIo::Faults::Disarm();
    // A test that closes the handle itself sets it back to -1, so that a number the system has
    // since reused is not closed here.
    if (handle >= 0) ::close(handle);
    fs::remove_all(folder);
  }

  // Truncates and rewrites the file in place, so a handle opened earlier sees the new bytes. It
  // goes round the layer and adds nothing to the call counts.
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
  // Each case writes the six bytes of "abcdef". A short first call moves a part and a second call
  // the rest, hence 2 calls; with "full" the first call moves 3 bytes and the second gets ENOSPC,
  // hence 3 done.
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
    ASSERT_TRUE(Os::SystemIo::Faults::ParsePlan(c.Fault, plan));
    // Arming starts the counts afresh, so the calls expected below are those of this case alone.
    Os::SystemIo::Faults::Arm(plan);
    const Os::SystemIo::Transfer result = Os::SystemIo::WriteAt(handle, "abcdef", 0);
    EXPECT_EQ(result.Done, c.Done);
    EXPECT_EQ(result.Error, c.Error);
    EXPECT_EQ(Os::SystemIo::Faults::Calls(Kind::Pwrite), c.Calls);
  }
}

TEST_F(SystemIoTest, ReadsFinishShortTransfersAndStopAtTheEnd) {
  Store("abcdef");
  ASSERT_GE(OpenStored(), 0);
  char bytes[16] = {};
  Plan plan;
  ASSERT_TRUE(Os::SystemIo::Faults::ParsePlan("kind=pread,nth=1,errno=short", plan));
  Os::SystemIo::Faults::Arm(plan);
  // From offset 1 the file has 5 bytes for a buffer of 16: the first call is cut short, the layer
  // fetches the rest, and meeting the end of the file is not an error.
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes, sizeof bytes, 1);
  EXPECT_EQ(read.Error, 0);
  EXPECT_EQ(std::string(bytes, read.Done), "bcdef");
  // Without this the test would also pass if the fault had never struck.
  EXPECT_EQ(Os::SystemIo::Faults::Fired(), 1u);
}

// Terminal calls are counted apart, so "any" reaches only file calls.
TEST_F(SystemIoTest, AnyCountsFileCallsOnly) {
  Store("");
  ASSERT_GE(OpenStored(), 0);
  Plan plan;
  // The first Sync is call 1 and passes, the second is call 2 and gets EIO; the terminal writes
  // around them do not move the count.
  ASSERT_TRUE(Os::SystemIo::Faults::ParsePlan("kind=any,nth=2,errno=EIO", plan));
  Os::SystemIo::Faults::Arm(plan);
  EXPECT_EQ(Os::SystemIo::WriteAll(handle, "x", Os::SystemIo::Channel::Terminal).Error, 0);
  EXPECT_EQ(Os::SystemIo::Sync(handle), 0);
  EXPECT_EQ(Os::SystemIo::WriteAll(handle, "y", Os::SystemIo::Channel::Terminal).Error, 0);
  EXPECT_EQ(Os::SystemIo::Sync(handle), EIO);
  EXPECT_EQ(Os::SystemIo::Faults::Calls(Kind::Terminal), 2u);
  EXPECT_EQ(Os::SystemIo::Faults::Calls(Kind::Any), 2u);
}

TEST_F(SystemIoTest, PlansAreReadStrictly) {
  Plan plan;
  EXPECT_TRUE(Os::SystemIo::Faults::ParsePlan("kind=ftruncate,nth=3,errno=EDQUOT", plan));
  EXPECT_EQ(plan.Target, Kind::Truncate);
  EXPECT_EQ(plan.Nth, 3u);
  EXPECT_EQ(plan.Error, EDQUOT);
  EXPECT_EQ(Os::SystemIo::Faults::PlanText(plan), "kind=ftruncate,nth=3,errno=EDQUOT");
  // Refused are an empty plan, one with parts missing, a count of 0 since calls are numbered from
  // 1, an unknown kind, an unknown errno name and an unknown key.
  for (const char* bad : {"", "kind=write", "kind=write,nth=0,errno=EIO", "kind=seek,nth=1,errno=EIO",
                          "kind=write,nth=1,errno=EWHAT", "nth=1,errno=EIO,colour=red"}) {
    EXPECT_FALSE(Os::SystemIo::Faults::ParsePlan(bad, plan)) << bad;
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
  // The second case both overwrites and grows: 6 bytes at offset 5 of 7 replace 2 and add 4,
  // giving 11. The third shrinks the file from 10 bytes to 5.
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
    Os::SystemIo::Faults::Disarm();
    ASSERT_EQ(Os::SystemIo::ReplaceAt(handle, c.Bytes, c.Offset, c.Old.size(), c.CutAfter).Error, 0);
    EXPECT_EQ(Stored(), c.New);
    const std::uint64_t calls = Os::SystemIo::Faults::Calls(Kind::Any);
    for (const char* failure : {"EIO", "ENOSPC", "full"}) {
      for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        const std::string text =
            "kind=any,nth=" + std::to_string(nth) + ",errno=" + failure;
        SCOPED_TRACE(text);
        // The round before may have left the new content, so the old is put back through the path
        // while the handle stays open.
        Store(c.Old);
        Plan plan;
        ASSERT_TRUE(Os::SystemIo::Faults::ParsePlan(text, plan));
        Os::SystemIo::Faults::Arm(plan);
        const Os::SystemIo::Replaced replaced =
            Os::SystemIo::ReplaceAt(handle, c.Bytes, c.Offset, c.Old.size(), c.CutAfter);
        EXPECT_TRUE(replaced.PutBack);
        // A fault need not make the replacement fail, so the reported error decides which content
        // is due: the new one on success, the old one on an error.
        EXPECT_EQ(Stored(), replaced.Error == 0 ? c.New : c.Old);
      }
    }
    ::close(handle);
    handle = -1;
  }
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Every call of a replacement failed in turn, for a target that exists and
// one that does not: the target is exactly as before or exactly as after, and
// no temporary is left beside it.
TEST_F(SystemIoTest, FileReplacedBesideIsBeforeOrAfterExactly) {
  const std::string next = "the new content\n";
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over a file" : "a new file");
    // Removing first matters where no target is to exist, since the round before may have created
    // one.
    const auto reset = [&] {
      fs::remove(path);
      if (existed) Store("old");
    };
    reset();
    Os::SystemIo::Faults::Disarm();
    ASSERT_EQ(Os::SystemIo::ReplaceFile(path, next, 0644), 0);
    EXPECT_EQ(Stored(), next);
    const std::uint64_t calls = Os::SystemIo::Faults::Calls(Kind::Any);
    EXPECT_GE(calls, 6u);  // open, write, fsync, close, rename, the folder's open and fsync
    for (const char* failure : {"EIO", "ENOSPC", "full", "short"}) {
      for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        const std::string text = "kind=any,nth=" + std::to_string(nth) + ",errno=" + failure;
        SCOPED_TRACE(text);
        reset();
        Plan plan;
        ASSERT_TRUE(Os::SystemIo::Faults::ParsePlan(text, plan));
        Os::SystemIo::Faults::Arm(plan);
        const int error = Os::SystemIo::ReplaceFile(path, next, 0644);
        Os::SystemIo::Faults::Disarm();
        const std::vector<std::string> names = Names(folder);
        const bool present = fs::exists(path);
        // An error can still come after the rename, as from syncing the folder, when the new
        // content is already in place; that counts as after. With another error the target must be
        // as before.
        if (error == 0 || Stored() == next) {
          EXPECT_EQ(Stored(), next);
        } else {
          EXPECT_EQ(present, existed);
          if (existed) {
            EXPECT_EQ(Stored(), "old");
          }
        }
        // One entry when the target is there, none when it is not: a temporary left behind would
        // make one more.
        EXPECT_EQ(names.size(), present ? 1u : 0u) << (names.empty() ? "" : names.back());
      }
    }
  }
}

// A streaming writer's steps: the target keeps its old content until the
// commit, a kept handle stays usable, and giving up leaves the target alone.
TEST_F(SystemIoTest, BesideInStepsKeepsTheTargetUntilTheCommit) {
  Store("old");
  Os::SystemIo::Beside beside = Os::SystemIo::BeginBeside(path, 0600);
  ASSERT_EQ(beside.Error, 0);
  ASSERT_EQ(Os::SystemIo::WriteAll(beside.Handle, "one ").Error, 0);
  ASSERT_EQ(Os::SystemIo::WriteAll(beside.Handle, "two").Error, 0);
  EXPECT_EQ(Stored(), "old");
  // The true keeps the handle open past the commit; from then on it is the test's to close.
  ASSERT_EQ(Os::SystemIo::CommitBeside(beside, true), 0);
  EXPECT_EQ(Stored(), "one two");
  ASSERT_GE(beside.Handle, 0);
  struct stat status {};
  ASSERT_EQ(Os::SystemIo::Status(beside.Handle, status), 0);
  // One link means the temporary's name is gone and the file has a single name left. The mode
  // check below follows from 0600, which gives group and others nothing.
  EXPECT_EQ(status.st_nlink, 1u);
  EXPECT_EQ(status.st_mode & 077, 0u);
  ::close(beside.Handle);

  Os::SystemIo::Beside dropped = Os::SystemIo::BeginBeside(path, 0600);
  ASSERT_EQ(dropped.Error, 0);
  ASSERT_EQ(Os::SystemIo::WriteAll(dropped.Handle, "never").Error, 0);
  Os::SystemIo::AbandonBeside(dropped);
  EXPECT_EQ(Stored(), "one two");
  EXPECT_EQ(Names(folder).size(), 1u);
}


// A link at the target is replaced by the file, never written through.
TEST_F(SystemIoTest, BesideReplacesALinkAtTheTarget) {
  const std::string elsewhere = (folder / "elsewhere").string();
  std::ofstream(elsewhere) << "kept";
  // If the write followed the link, elsewhere would hold "new" and path would still be a link.
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  ASSERT_EQ(Os::SystemIo::ReplaceFile(path, "new", 0644), 0);
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(Stored(), "new");
  EXPECT_EQ(ScratchFiles::ReadWhole(elsewhere), "kept");
}

TEST_F(SystemIoTest, OpenWritableRefusesAFileWithoutAWriteBit) {
  Store("x");
  struct stat status {};
  Os::SystemIo::Opened opened = Os::SystemIo::OpenWritable(path.c_str(), O_CLOEXEC, status);
  ASSERT_EQ(opened.Error, 0);
  EXPECT_EQ(status.st_size, 1);
  ::close(opened.Handle);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  opened = Os::SystemIo::OpenWritable(path.c_str(), O_CLOEXEC, status);
  if (::geteuid() == 0) {
    EXPECT_EQ(opened.Error, EACCES);  // root could open it: the bit decides
  } else {
    EXPECT_NE(opened.Error, 0);
  }
  EXPECT_EQ(opened.Handle, -1);
  EXPECT_EQ(Os::SystemIo::OpenWritable((folder / "none").c_str(), 0, status).Error, ENOENT);
}

TEST_F(SystemIoTest, WholeFileLocksExcludeAnotherOpen) {
  Store("");
  ASSERT_GE(OpenStored(), 0);
  // The lock goes with the open, not with the process: a second open of the same file here is
  // enough to clash with the first, until the first is closed.
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(Os::SystemIo::LockWholeFile(handle, true, false), 0);
  EXPECT_EQ(Os::SystemIo::LockWholeFile(other, false, false), EWOULDBLOCK);
  ::close(handle);
  handle = -1;
  EXPECT_EQ(Os::SystemIo::LockWholeFile(other, false, false), 0);
  Os::SystemIo::Faults::Arm({Kind::WholeLock, 1, EIO});
  EXPECT_EQ(Os::SystemIo::LockWholeFile(other, true, true), EIO);
  ::close(other);
}

// The terminal's mode, size and poll calls count under their own names and
// as terminal calls, never as "any"; a plan reaches them either way.
TEST_F(SystemIoTest, TerminalCallsCountApartFromFileCalls) {
  int master = -1;
  int slave = -1;
  winsize wanted{};
  wanted.ws_col = 80;
  wanted.ws_row = 24;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &wanted), 0);
  Os::SystemIo::Faults::Disarm();
  termios mode{};
  EXPECT_EQ(Os::SystemIo::GetTerminalMode(slave, mode), 0);
  EXPECT_EQ(Os::SystemIo::SetTerminalMode(slave, mode, TCSADRAIN), 0);
  winsize size{};
  EXPECT_EQ(Os::SystemIo::WindowSize(slave, size), 0);
  EXPECT_EQ(size.ws_row, 24);
  pollfd entry{slave, POLLIN, 0};
  EXPECT_EQ(Os::SystemIo::Poll(&entry, 1, 0), 0);
  EXPECT_EQ(entry.revents, 0);  // nothing typed
  ASSERT_EQ(::write(master, "k\n", 2), 2);  // a whole line: the pty is canonical
  EXPECT_EQ(Os::SystemIo::Poll(&entry, 1, 1000), 0);
  EXPECT_NE(entry.revents & POLLIN, 0);
  EXPECT_EQ(Os::SystemIo::DiscardTerminalInput(slave), 0);
  EXPECT_EQ(Os::SystemIo::Faults::Calls(Kind::Any), 0u);
  // The mode read, the mode set, the size, two polls and the discard make 6; the direct write to
  // master does not pass through the layer.
  EXPECT_EQ(Os::SystemIo::Faults::Calls(Kind::Terminal), 6u);
  EXPECT_EQ(Os::SystemIo::Faults::Calls(Kind::Poll), 2u);
  EXPECT_EQ(Os::SystemIo::Faults::Calls(Kind::WindowSize), 1u);

  // The mode read is terminal call 1 and passes, the size is call 2 and fails.
  Os::SystemIo::Faults::Arm({Kind::Terminal, 2, EIO});
  EXPECT_EQ(Os::SystemIo::GetTerminalMode(slave, mode), 0);
  EXPECT_EQ(Os::SystemIo::WindowSize(slave, size), EIO);
  Os::SystemIo::Faults::Arm({Kind::Poll, 1, EINTR});
  // Set beforehand, so that the 0 checked below shows that Poll clears it even when the call
  // fails.
  entry.revents = POLLIN;
  EXPECT_EQ(Os::SystemIo::Poll(&entry, 1, 1000), EINTR);  // handed back, not waited out
  EXPECT_EQ(entry.revents, 0);
  Os::SystemIo::Faults::Arm({Kind::Any, 1, EIO});
  EXPECT_EQ(Os::SystemIo::SetTerminalMode(slave, mode), 0);
  ::close(master);
  ::close(slave);
}

}  // namespace
