// The file home's whole-base operations for orvellan-base, in-process: each
// outcome is a Status whose detail names the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/Home.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingJournal.h"
#include "Planes.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

std::string Records(std::size_t count, char fill) {
  return std::string(count * Storage::RecordSize, fill);
}

// True once /proc/locks shows a lock some process waits for ("->"), within
// the deadline.
bool ALockIsAwaited(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (ScratchFiles::ReadWhole("/proc/locks").find("->") != std::string::npos) return true;
    std::this_thread::yield();
  }
  return false;
}

class FileHomeTest : public testing::Test {
 protected:
  void SetUp() override {
    directory = ScratchFiles::MakeFolder("filehome");
    ASSERT_FALSE(directory.empty());
    base = (directory / "vorla.dat").string();
    log = (directory / "vorla.txt").string();
    home = Storage::OpenHome(base, {&stop, -1, nullptr});
  }
  void TearDown() override {
    Storage::CloseHome(home);
    fs::remove_all(directory);
  }
  static void Store(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Load(const std::string& path) { return ScratchFiles::ReadWhole(path); }
  // Whatever ReadLog gives, piece after piece.
  std::string WholeLog() {
    Storage::LogCursor cursor;
    std::string all;
    for (std::string piece;;) {
      EXPECT_FALSE(Storage::Failed(Storage::ReadLog(home, cursor, piece)));
      if (piece.empty()) return all;
      all += piece;
    }
  }
  // The folder's names, so no temporary is left behind unseen.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  volatile std::sig_atomic_t stop = 0;
  fs::path directory;
  std::string base;
  std::string log;
  Storage::Home home = Storage::OpenHome("");
};

TEST_F(FileHomeTest, CreateMakesAnEmptyBaseOnlyWhereNoneIs) {
  bool created = false;
  ASSERT_FALSE(Storage::Failed(Storage::CreateBase(home, created)));
  EXPECT_TRUE(created);
  EXPECT_EQ(Load(base), "");
  Store(base, Records(1, 'a'));
  ASSERT_FALSE(Storage::Failed(Storage::CreateBase(home, created)));
  EXPECT_FALSE(created);
  EXPECT_EQ(Load(base), Records(1, 'a'));
}

TEST_F(FileHomeTest, ShapeAndRepairCutOnlyAPieceAfterABackup) {
  Store(base, Records(2, 'a') + "xyz");
  Storage::BaseShape shape;
  ASSERT_FALSE(Storage::Failed(Storage::ShapeOf(home, shape)));
  EXPECT_EQ(shape.Records, 2u);
  EXPECT_EQ(shape.TrailingBytes, 3u);

  Storage::RepairReport report;
  ASSERT_FALSE(Storage::Failed(Storage::RepairBase(home, report)));
  EXPECT_TRUE(report.Cut);
  EXPECT_EQ(report.Records, 2u);
  EXPECT_EQ(report.BytesCut, 3u);
  EXPECT_EQ(report.Backup, base + ".bak");
  EXPECT_EQ(Load(base), Records(2, 'a'));
  EXPECT_EQ(Load(base + ".bak"), Records(2, 'a') + "xyz");

  ASSERT_FALSE(Storage::Failed(Storage::RepairBase(home, report)));
  EXPECT_FALSE(report.Cut) << "nothing left to cut";
  EXPECT_EQ((std::vector<std::string>{"vorla.dat", "vorla.dat.bak"}), Names());
}

TEST_F(FileHomeTest, ReadersRefuseWhatIsNoRegularFile) {
  ASSERT_EQ(mkfifo(base.c_str(), 0644), 0);
  const Storage::Status fifo = Storage::BeginSnapshot(home);
  EXPECT_EQ(fifo.Detail, base + ": a FIFO, not a regular file");
  fs::remove(base);
  Storage::BaseShape shape;
  EXPECT_EQ(Storage::ShapeOf(home, shape).Detail, base + ": No such file or directory");
  EXPECT_EQ(Storage::ShapeOf(home, shape).Why, Storage::Cause::NotFound);
}

// Sizes fixed at the snapshot's start: what is added later is not seen, and
// a missing log is an empty one.
TEST_F(FileHomeTest, ASnapshotReadsTheSizesItBeganWith) {
  Store(base, Records(3, 'a'));
  ASSERT_FALSE(Storage::Failed(Storage::BeginSnapshot(home)));
  EXPECT_EQ(WholeLog(), "");
  Store(log, "late entry");
  std::ofstream(base, std::ios::binary | std::ios::app) << Records(1, 'b');
  std::uint64_t count = 0;
  ASSERT_FALSE(Storage::Failed(Storage::CountRecords(home, count)));
  EXPECT_EQ(count, 3u);
  std::vector<Storage::RecordBytes> records;
  ASSERT_FALSE(Storage::Failed(Storage::ReadRecords(home, 1, 10, records)));
  EXPECT_EQ(records.size(), 2u);
  Storage::EndSnapshot(home);

  // Outside a snapshot the log is read as it is, and must be there.
  EXPECT_EQ(WholeLog(), "late entry");
  fs::remove(log);
  Storage::LogCursor cursor;
  std::string piece;
  EXPECT_EQ(Storage::ReadLog(home, cursor, piece).Detail, log + ": No such file or directory");
}

TEST_F(FileHomeTest, AnAppendIsAllOrNone) {
  Store(base, Records(1, 'a') + "xy");
  Storage::LoadReport report;
  ASSERT_FALSE(Storage::Failed(Storage::BeginLoad(home, Storage::LoadKind::Append, report)));
  EXPECT_EQ(report.RecordsBefore, 1u);
  ASSERT_FALSE(Storage::Failed(Storage::LoadRecords(home, Records(2, 'b'))));
  EXPECT_TRUE(fs::exists(Storage::Journal::JournalName(base))) << "the journal stands while it runs";
  ASSERT_FALSE(Storage::Failed(Storage::LoadRecords(home, Records(1, 'c'))));
  ASSERT_FALSE(Storage::Failed(Storage::FinishLoad(home)));
  EXPECT_EQ(Load(base), Records(1, 'a') + Records(2, 'b') + Records(1, 'c'));
  EXPECT_FALSE(fs::exists(Storage::Journal::JournalName(base)));

  // Abandoned, and stopped by a signal: back as before, with a message.
  const std::string before = Load(base);
  ASSERT_FALSE(Storage::Failed(Storage::BeginLoad(home, Storage::LoadKind::Append, report)));
  ASSERT_FALSE(Storage::Failed(Storage::LoadRecords(home, Records(2, 'd'))));
  Storage::AbandonLoad(home);
  EXPECT_EQ(Load(base), before);
  ASSERT_FALSE(Storage::Failed(Storage::BeginLoad(home, Storage::LoadKind::Append, report)));
  ASSERT_FALSE(Storage::Failed(Storage::LoadRecords(home, Records(2, 'd'))));
  stop = SIGTERM;
  const Storage::Status stopped = Storage::LoadRecords(home, Records(1, 'e'));
  EXPECT_EQ(stopped.Why, Storage::Cause::Interrupted);
  EXPECT_EQ(stopped.Detail, base + ": import interrupted by SIGTERM; the base is back to its " +
                                "4 records, nothing imported");
  EXPECT_EQ(Load(base), before);
  EXPECT_EQ((std::vector<std::string>{"vorla.dat"}), Names());
}

// A kill leaves the journal: the next recovery puts the base back and says so.
TEST_F(FileHomeTest, RecoveryUndoesAnAppendCutShort) {
  Store(base, Records(2, 'a'));
  int journal = -1;
  ASSERT_FALSE(Storage::Failed(
      Storage::Journal::BeginAppend(base, 2 * Storage::RecordSize, "", Records(1, 'z'), journal)));
  ::close(journal);
  std::ofstream(base, std::ios::binary | std::ios::app) << Records(5, 'z');
  std::string notice;
  ASSERT_FALSE(Storage::Failed(Storage::RecoverBase(home, notice)));
  EXPECT_EQ(notice, base + ": an import cut short was undone; the base is back to its 2 records");
  EXPECT_EQ(Load(base), Records(2, 'a'));
  ASSERT_FALSE(Storage::Failed(Storage::RecoverBase(home, notice)));
  EXPECT_EQ(notice, "");
}

TEST_F(FileHomeTest, ACopyGoesOnlyIntoEmptyFilesLogFirst) {
  struct Case {
    const char* What;
    const char* BaseBefore;  // null: missing
    const char* LogBefore;
    bool Done;
    std::string Refusal;
  };
  const Case cases[] = {
      {"nothing there", nullptr, nullptr, true, ""},
      {"empty files", "", "", true, ""},
      {"a base with planes", "p", nullptr, false,
       base + ": is not empty; copy writes only into an empty base"},
      {"another log", nullptr, "other", false,
       log + ": is not empty; copy writes only into an empty base"},
      // Left by a copy cut short between its renames: finished now.
      {"this very log", nullptr, "entry one|entry two", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(base);
    fs::remove(log);
    if (c.BaseBefore != nullptr) Store(base, c.BaseBefore);
    if (c.LogBefore != nullptr) Store(log, c.LogBefore);
    Storage::LoadReport report;
    Storage::Status status = Storage::BeginLoad(home, Storage::LoadKind::IntoEmpty, report);
    if (!Storage::Failed(status)) status = Storage::LoadLog(home, "entry one|");
    if (!Storage::Failed(status)) status = Storage::LoadRecords(home, Records(2, 'r'));
    if (!Storage::Failed(status)) status = Storage::LoadLog(home, "entry two");
    if (!Storage::Failed(status)) status = Storage::FinishLoad(home);
    EXPECT_EQ(status.Detail, c.Refusal);
    if (c.Done) {
      EXPECT_EQ(Load(base), Records(2, 'r'));
      EXPECT_EQ(Load(log), "entry one|entry two");
    } else {
      EXPECT_EQ(fs::exists(base), c.BaseBefore != nullptr);
      if (c.LogBefore != nullptr) {
        EXPECT_EQ(Load(log), c.LogBefore);
      }
    }
    for (const std::string& name : Names())
      EXPECT_TRUE(name == "vorla.dat" || name == "vorla.txt") << name << " left behind";
  }
}

// A destination that begins with byte 26 (typed with Ctrl-Z, or imported)
// is data: every later booking goes after the entry that holds it.
TEST_F(FileHomeTest, ByteTwentySixInAnEntryIsData) {
  const Storage::PlaneRecord oslo =
      Planes::Plane({.Number = 100, .Destination = "Oslo", .Seat = 9});
  const Storage::PlaneRecord marked =
      Planes::Plane({.Number = 200, .Destination = "\x1A" "Rome", .Seat = 9});
  Store(base, Planes::Bytes({oslo, marked}));
  std::string expected;
  for (const std::uint16_t number : {100, 200, 200, 100}) {
    Storage::FoundPlane found;
    ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, number, found)));
    ASSERT_FALSE(Storage::Failed(Storage::ReadyToBook(home)));
    Storage::Passenger passenger;
    passenger.Name = Text::MakeText(std::string("P").append(std::to_string(number)));
    Storage::Booking booking = Storage::Booking::SoldOut;
    ASSERT_FALSE(Storage::Failed(Storage::Book(home, found.Index, passenger, booking)));
    expected += Storage::EntryText(passenger, Storage::DecodeRecord(found.Record));
  }
  EXPECT_EQ(Load(log), expected);
}

// The desk opens the log its last booking wrote as it is; one removed since
// is made anew, and holds the next entry alone.
TEST_F(FileHomeTest, ALogRemovedBetweenTwoBookingsIsMadeAnew) {
  const Storage::PlaneRecord oslo = Planes::Plane({.Number = 100, .Destination = "Oslo", .Seat = 9});
  Store(base, Planes::Bytes({oslo}));
  std::string last;
  for (const char* name : {"First", "Second"}) {
    fs::remove(log);
    Storage::FoundPlane found;
    ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, 100, found)));
    ASSERT_EQ(Storage::ReadyToBook(home).Detail, "");
    Storage::Passenger passenger;
    passenger.Name = Text::MakeText(name);
    Storage::Booking booking = Storage::Booking::SoldOut;
    ASSERT_EQ(Storage::Book(home, found.Index, passenger, booking).Detail, "");
    last = Storage::EntryText(passenger, Storage::DecodeRecord(found.Record));
  }
  EXPECT_EQ(Load(log), last);
}

// A reader that comes while an import runs waits for it; when the import is
// killed instead of finishing, the reader sees none of its records, not the
// ones its rollback removes a moment later.
TEST_F(FileHomeTest, AReaderNeverSeesTheRecordsOfAnImportKilledWhileItWaited) {
  Store(base, Records(2, 'a'));
  const pid_t importer = fork();
  if (importer == 0) {
    Storage::Home loading = Storage::OpenHome(base);
    Storage::LoadReport report;
    if (Storage::Failed(Storage::BeginLoad(loading, Storage::LoadKind::Append, report))) _exit(1);
    if (Storage::Failed(Storage::LoadRecords(loading, Records(3, 'i')))) _exit(2);
    raise(SIGSTOP);  // holding the base's end, its records written
    _exit(3);
  }
  ASSERT_GT(importer, 0);
  int status = 0;
  ASSERT_EQ(waitpid(importer, &status, WUNTRACED), importer);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(Load(base).size(), 5 * Storage::RecordSize);

  std::uint64_t count = 99;
  Storage::Status counted;
  std::thread reader([&] { counted = Storage::CountRecords(home, count); });
  // The reader waits on the end the import holds (the kernel lists it as a
  // blocked lock); then the import dies.
  EXPECT_TRUE(ALockIsAwaited(std::chrono::seconds(10)));
  kill(importer, SIGKILL);
  // The reader's wakes for its wait are signals: a wait here may see them.
  while (waitpid(importer, &status, 0) < 0 && errno == EINTR) {
  }
  reader.join();
  EXPECT_FALSE(Storage::Failed(counted)) << counted.Detail;
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Load(base), Records(2, 'a'));
}

// A journal that belongs to another base (a folder copied by hand) is never
// applied: the base is read as it is, not changed, until a repair drops it.
TEST_F(FileHomeTest, AJournalOfAnotherBaseIsLeftAloneUntilARepair) {
  const std::string other = (directory / "other.dat").string();
  Store(other, Records(1, 'o'));
  int journal = -1;
  ASSERT_FALSE(Storage::Failed(
      Storage::Journal::BeginAppend(other, Storage::RecordSize, "", Records(1, 'p'), journal)));
  ::close(journal);
  Store(base, Records(3, 'a'));
  fs::rename(Storage::Journal::JournalName(other), Storage::Journal::JournalName(base));

  std::uint64_t count = 0;
  ASSERT_FALSE(Storage::Failed(Storage::CountRecords(home, count)));
  EXPECT_EQ(count, 3u);
  const Storage::Status refused = Storage::AddPlane(home, Storage::RecordBytes{});
  EXPECT_EQ(refused.Why, Storage::Cause::ForeignJournal);
  EXPECT_EQ(refused.Detail, Storage::Journal::JournalName(base) +
                                ": records another base than the one beside it (the base does "
                                "not hold what its step would have left), so it is left alone; "
                                "remove it, or let orvellan-base repair decide");
  EXPECT_EQ(Load(base), Records(3, 'a'));
  EXPECT_TRUE(fs::exists(Storage::Journal::JournalName(base)));

  Storage::RepairReport report;
  ASSERT_FALSE(Storage::Failed(Storage::RepairBase(home, report)));
  EXPECT_EQ(report.DroppedJournals, Storage::Journal::JournalName(base));
  EXPECT_FALSE(fs::exists(Storage::Journal::JournalName(base)));
  ASSERT_FALSE(Storage::Failed(Storage::AddPlane(home, Storage::RecordBytes{})));
  EXPECT_EQ(Load(base).size(), 4 * Storage::RecordSize);
}

// Any name the file system takes for a base has its journals: an import, an
// added plane and a booking work on names up to 255 characters.
TEST_F(FileHomeTest, LongBaseNamesHaveTheirJournals) {
  for (const std::size_t length : {243u, 248u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = (directory / std::string(length, 'n')).string();
    const Storage::RecordBytes record =
        Storage::EncodeRecord(Planes::Plane({.Number = 7, .Seat = 2}));
    Store(name, Planes::Bytes(record));
    for (const std::string& journal :
         {Storage::Journal::JournalName(name), Storage::Journal::BookingJournalName(name)})
      EXPECT_LE(fs::path(journal).filename().string().size(), Storage::Journal::LongestName)
          << journal;
    Storage::Home longHome = Storage::OpenHome(name);
    Storage::LoadReport report;
    ASSERT_EQ(Storage::BeginLoad(longHome, Storage::LoadKind::Append, report).Detail, "");
    ASSERT_EQ(Storage::LoadRecords(longHome, Records(1, 'i')).Detail, "");
    ASSERT_EQ(Storage::FinishLoad(longHome).Detail, "");
    ASSERT_EQ(Storage::AddPlane(longHome, record).Detail, "");
    Storage::FoundPlane found;
    ASSERT_EQ(Storage::FindPlane(longHome, 7, found).Detail, "");
    ASSERT_EQ(Storage::ReadyToBook(longHome).Detail, "");
    Storage::Booking booking = Storage::Booking::SoldOut;
    ASSERT_EQ(Storage::Book(longHome, found.Index, {}, booking).Detail, "");
    EXPECT_EQ(booking, Storage::Booking::Booked);
    std::uint64_t count = 0;
    ASSERT_EQ(Storage::CountRecords(longHome, count).Detail, "");
    EXPECT_EQ(count, 3u);
    Storage::CloseHome(longHome);
    fs::remove(log);
  }
}

// Links planted in a shared folder after the program started are never
// written through, by root or by anyone else; a link the user made before
// is followed to the file it named then.
class PlantedLinkTest : public FileHomeTest, public testing::WithParamInterface<bool> {};

TEST_P(PlantedLinkTest, ChangesReachOnlyFilesNamedAsAtTheStart) {
  if (!GetParam() && geteuid() != 0) GTEST_SKIP() << "the root case needs root";
  ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
  const Storage::RecordBytes record =
      Storage::EncodeRecord(Planes::Plane({.Number = 7, .Seat = 5}));
  const std::string one = Planes::Bytes(record);
  const std::string victim = (directory / "victim").string();
  const std::string elsewhere = (directory / "elsewhere.dat").string();
  for (const std::string& path : {base, log, victim, elsewhere}) {
    Store(path, path == log ? "" : one);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  }
  const pid_t child = fork();
  if (child == 0) {
    if (GetParam() && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    Storage::Home desk = Storage::OpenHome(base);
    Storage::FoundPlane found;
    if (Storage::Failed(Storage::FindPlane(desk, 7, found))) _exit(91);
    // Planted now: the log and the base point at the victim.
    fs::remove(log);
    fs::create_symlink(victim, log);
    // Refused before the passenger is asked anything.
    const Storage::Status ready = Storage::ReadyToBook(desk);
    if (ready.Detail != log + ": a symbolic link that is not the one there when the program "
                              "started; not followed")
      _exit(93);
    fs::remove(base);
    fs::create_symlink(victim, base);
    std::uint64_t count = 0;
    if (!Storage::Failed(Storage::CountRecords(desk, count))) _exit(94);
    if (!Storage::Failed(Storage::AddPlane(desk, record))) _exit(97);
    Storage::RepairReport report;
    if (!Storage::Failed(Storage::RepairBase(desk, report))) _exit(95);
    Storage::CloseHome(desk);
    // A link made before the program starts is the user's own: followed.
    fs::remove(base);
    fs::remove(log);
    fs::create_symlink(elsewhere, base);
    Storage::Home linked = Storage::OpenHome(base);
    if (Storage::Failed(Storage::AddPlane(linked, record))) _exit(96);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Load(victim), one) << "written through a planted link";
  EXPECT_EQ(Load(elsewhere), one + one);
}

INSTANTIATE_TEST_SUITE_P(Users, PlantedLinkTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Unprivileged" : "Root");
                         });

}  // namespace
