// The desk's opening of the base undoes an append that was cut short, as its
// journal says, and leaves the base alone when the journal is not whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "storage/BaseFile.h"
#include "storage/BaseJournal.h"
#include "os/ResultCodes.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

std::string Record(char fill) { return std::string(Base::RecordSize, fill); }

class BaseJournalTest : public testing::Test {
 protected:
  void SetUp() override {
    directory = ScratchFiles::MakeFolder("journal");
    ASSERT_FALSE(directory.empty());
    base = (directory / "vorla.dat").string();
    journal = Base::JournalName(base);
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
    EXPECT_EQ(Base::ReadPiece(handle, old.size(), piece), 0);
    ::close(handle);
    int journalHandle = -1;
    EXPECT_EQ(Base::BeginAppend(base, old.size(), piece, first, journalHandle), 0);
    if (running) return journalHandle;
    ::close(journalHandle);
    return -1;
  }
  // Opens the base as the desk does; the result it left.
  std::uint16_t OpenAsDesk() {
    Base::BaseFileState file;
    Base::BindBase(file, base);
    const std::uint16_t result = Base::OpenBase(file).Code;
    if (file.Open) (void)Base::CloseBase(file);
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
    const std::size_t whole = c.Before.size() - c.Before.size() % Base::RecordSize;
    Journal(c.Before, false, c.Now.size() > whole ? c.Now.substr(whole, Base::RecordSize) : c.Before);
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

// The journal of an append still running is not one cut short.
TEST_F(BaseJournalTest, AnAppendUnderWayIsLeftAlone) {
  const int running = Journal(Record('a'), true);
  const std::string now = Record('a') + Record('b') + "half";
  Store(base, now);
  EXPECT_EQ(OpenAsDesk(), 0);
  EXPECT_EQ(Load(base), now);
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_EQ(Base::EndAppend(base, running), 0);
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(BaseJournalTest, AJournalOfARemovedBaseIsDropped) {
  Journal(Record('a'));
  fs::remove(base);
  EXPECT_EQ(OpenAsDesk(), Runtime::Code::FileNotFound);
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(BaseJournalTest, AReadOnlyBaseIsNotCutAndKeepsItsJournal) {
  Journal(Record('a'));
  Store(base, Record('a') + Record('b'));
  fs::permissions(base, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(OpenAsDesk(), Runtime::Code::AccessDenied);
  EXPECT_EQ(Load(base), Record('a') + Record('b'));
  EXPECT_TRUE(fs::exists(journal));
}

}  // namespace
