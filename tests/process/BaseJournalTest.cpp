// The desk's opening of the base undoes an append that was cut short, as its
// journal says, and leaves the base alone when the journal is not whole.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "os/FileLock.h"
#include "screens/StopCodes.h"
#include "storage/file/BaseFile.h"
#include "storage/journal/BaseJournal.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

std::string Record(char fill) { return std::string(Storage::RecordSize, fill); }

class BaseJournalTest : public testing::Test {
 protected:
  void SetUp() override {
    directory = ScratchFiles::MakeFolder("journal");
    ASSERT_FALSE(directory.empty());
    base = (directory / "vorla.dat").string();
    journal = Storage::Journal::JournalName(base);
  }
  void TearDown() override {
    fs::remove_all(directory);
  }

  static void Store(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Load(const std::string& path) { return ScratchFiles::ReadWhole(path); }
  // The journal an append to a base holding old writes before it begins; the
  // append then goes on (the journal's handle is returned) or is cut short.
  // first: the record the append writes first.
  int Journal(const std::string& old, bool running = false,
              const std::string& first = Record('b')) {
    Store(base, old);
    const int handle = ::open(base.c_str(), O_RDONLY);
    EXPECT_GE(handle, 0);
    std::string piece;
    EXPECT_FALSE(Storage::Failed(Storage::Journal::ReadPiece(base, handle, old.size(), piece)));
    ::close(handle);
    int journalHandle = -1;
    EXPECT_FALSE(
        Storage::Failed(Storage::Journal::BeginAppend(base, old.size(), piece, first, journalHandle)));
    if (running) return journalHandle;
    ::close(journalHandle);
    return -1;
  }
  // Opens the base as the desk does; the result it left.
  std::uint16_t OpenAsDesk() {
    Storage::File::BaseFileState file;
    Storage::File::BindBase(file, base);
    const std::uint16_t result = Screens::StopCodeOf(Storage::File::OpenBase(file));
    if (file.Open) (void)Storage::File::CloseBase(file);
    return result;
  }

  fs::path directory;
  std::string base, journal;
};

TEST_F(BaseJournalTest, TheDesksOpenPutsTheBaseBackAsBeforeTheAppend) {
  const std::string a = Record('a'), b = Record('b'), c = Record('c');
  struct Case {
    const char* What;
    std::string Before, Now, After;
  };
  const Case cases[] = {
      {"records and a part appended", a + b, a + b + c + "half", a + b},
      {"appended over a trailing piece", a + "piece", a + b + c.substr(0, 9), a + "piece"},
      {"a rollback cut short after the cut", a + "piece", a, a + "piece"},
      {"nothing appended yet", a, a, a},
      {"an empty base", "", a + b, ""},
      // Cut by something else since: a rollback never lengthens the base.
      {"shorter than before", a + b, a, a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::size_t whole = c.Before.size() - c.Before.size() % Storage::RecordSize;
    Journal(c.Before, false,
            c.Now.size() > whole ? c.Now.substr(whole, Storage::RecordSize) : c.Before);
    Store(base, c.Now);
    EXPECT_EQ(OpenAsDesk(), 0);
    EXPECT_EQ(Load(base), c.After);
    EXPECT_FALSE(fs::exists(journal));
  }
}

// The journal is flushed before the first byte is appended: one that is not
// whole means nothing was, and the base is kept as it is.
TEST_F(BaseJournalTest, AJournalThatIsNotWholeLeavesTheBaseAlone) {
  const std::string old = Record('a') + "xy";
  Journal(old);
  const std::string whole = Load(journal);
  std::string flipped = whole;
  flipped[10] ^= 1;
  const std::string kept = Record('a') + Record('b');
  for (const std::string& torn : {std::string(), whole.substr(0, whole.size() - 1),
                                  whole.substr(0, 12), flipped, whole + "z"}) {
    SCOPED_TRACE(torn.size());
    Store(journal, torn);
    Store(base, kept);
    EXPECT_EQ(OpenAsDesk(), 0);
    EXPECT_EQ(Load(base), kept);
    EXPECT_FALSE(fs::exists(journal));
  }
}

// The journal of an append still running is not one cut short: its append
// holds the base's end, as an import does from before its journal is made,
// and the desk's open waits for it to end, then reads all of it.
TEST_F(BaseJournalTest, AnAppendUnderWayIsWaitedForNotUndone) {
  Store(base, Record('a'));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    const int appending = ::open(base.c_str(), O_RDWR);
    std::uint64_t size = 0;
    Os::FileLock::Range end;
    if (Storage::Failed(Storage::File::HoldBaseEnd(base, appending, size, end))) _exit(1);
    const int running = Journal(Record('a'), true);
    if (::pwrite(appending, Record('b').data(), Storage::RecordSize, Storage::RecordSize) < 0)
      _exit(2);
    if (::write(ready[1], "r", 1) != 1) _exit(3);
    // Until the desk waits for the end (or a deadline).
    for (int look = 0; look < 5000; ++look) {
      if (ScratchFiles::ReadWhole("/proc/locks").find("->") != std::string::npos) break;
      ::usleep(1000);
    }
    _exit(Storage::Failed(Storage::Journal::EndAppend(base, running)) ? 4 : 0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(OpenAsDesk(), 0);
  EXPECT_EQ(Load(base), Record('a') + Record('b'));
  EXPECT_FALSE(fs::exists(journal));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A lock of another kind that some program holds on a journal cut short does
// not make it one under way: the import's records are never counted.
TEST_F(BaseJournalTest, AForeignLockOnAJournalCutShortIsNoAppendUnderWay) {
  Journal(Record('a'));
  Store(base, Record('a') + Record('b'));
  const int foreign = ::open(journal.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(foreign, LOCK_EX), 0);
  EXPECT_EQ(OpenAsDesk(), 0);
  EXPECT_EQ(Load(base), Record('a'));
  ::close(foreign);
}

TEST_F(BaseJournalTest, AJournalOfARemovedBaseIsDropped) {
  Journal(Record('a'));
  fs::remove(base);
  EXPECT_EQ(OpenAsDesk(), Screens::Code::FileNotFound);
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(BaseJournalTest, AReadOnlyBaseIsNotCutAndKeepsItsJournal) {
  Journal(Record('a'));
  Store(base, Record('a') + Record('b'));
  fs::permissions(base, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(OpenAsDesk(), Screens::Code::AccessDenied);
  EXPECT_EQ(Load(base), Record('a') + Record('b'));
  EXPECT_TRUE(fs::exists(journal));
}

}  // namespace
