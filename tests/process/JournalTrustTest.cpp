// What the file home finds in a shared folder is not trusted as its own:
// a rollback never follows a link, whoever runs it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "os/SystemIo.h"
#include "storage/file/BookingRing.h"
#include "storage/Home.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingIntent.h"
#include "storage/journal/BookingJournal.h"
#include "storage/Passenger.h"
#include "storage/PassengerEntry.h"
#include "storage/PlaneRecord.h"
#include "Planes.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;

std::string Plane(std::uint16_t number, std::uint16_t seats) {
  return Planes::Bytes(Planes::Plane({.Number = number, .Seat = seats}));
}

class JournalTrustTest : public testing::Test {
 protected:
  void SetUp() override {
    directory = ScratchFiles::MakeFolder("trust");
    ASSERT_FALSE(directory.empty());
    ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
    base = (directory / "vorla.dat").string();
    log = (directory / "vorla.txt").string();
    victim = (directory / "victim").string();
  }
  void TearDown() override { fs::remove_all(directory); }

  static void Store(const std::string& path, const std::string& bytes, mode_t mode = 0666) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  static std::string Load(const std::string& path) { return ScratchFiles::ReadWhole(path); }

  // Runs step in a child, as nobody when asked (root drops to it); its exit
  // status, 0 for a step that held.
  static int InChild(bool asNobody, const std::function<int()>& step) {
    const pid_t child = fork();
    if (child == 0) {
      if (asNobody && geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(90);
      _exit(step());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  static std::string PlantedEntry() {
    Storage::Passenger passenger;
    passenger.Name = Text::MakeText("Planted");
    Storage::PlaneRecord plane;
    plane.Number = 7;
    return Storage::EntryText(passenger, plane);
  }

  // A desk gone: its slot is let go as its process ends, nothing flushed
  // or emptied.
  static void Gone(Storage::Journal::BookingJournal& journal) {
    ::close(journal.Handle);
    journal.Handle = -1;
  }

  // A booking of plane 0 cut short in its desk's log turn: its intent
  // flushed, the seat lowered, half of the entry in the log.
  void BookingDiedInItsTurn(const std::string& logBefore) {
    Store(base, Plane(7, 10));
    Store(log, logBefore);
    Storage::Journal::BookingJournal journal;
    ASSERT_FALSE(Storage::Failed(Storage::Journal::HoldBookingSlot(base, log, journal)));
    const std::string entry = PlantedEntry();
    Storage::Journal::Intent intent;
    intent.Index = 0;
    intent.OldSeat = 10;
    intent.NewSeat = 9;
    intent.LogSize = logBefore.size();
    intent.Entry = entry;
    ASSERT_FALSE(Storage::Failed(Storage::File::WriteIntent(journal, intent, -1, -1)));
    Store(base, Plane(7, 9));
    const int logHandle = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(logHandle, 0);
    ASSERT_FALSE(Storage::Failed(Storage::File::TakeLogTurn(journal, logHandle)));
    ::close(logHandle);
    ASSERT_FALSE(
        Storage::Failed(Storage::File::WriteLogPart(journal, logBefore.size(), logBefore.size())));
    std::ofstream(log, std::ios::binary | std::ios::app) << entry.substr(0, entry.size() / 2);
    Gone(journal);
  }

  // A booking of the plane at index whose desk died after its intent (the
  // seat lowered from old), before its log turn.
  void SeatLowered(std::uint64_t index, std::uint16_t old) {
    Storage::Journal::BookingJournal journal;
    ASSERT_FALSE(Storage::Failed(Storage::Journal::HoldBookingSlot(base, log, journal)));
    Storage::Journal::Intent intent;
    intent.Index = index;
    intent.OldSeat = old;
    intent.NewSeat = static_cast<std::uint16_t>(old - 1);
    intent.Entry = "Name: someone\r\n";
    ASSERT_FALSE(Storage::Failed(Storage::File::WriteIntent(journal, intent, -1, -1)));
    Gone(journal);
  }
  // code: 0 when done, else the cause in numbers.
  static std::string Notice(const std::string& name, int& code) {
    Storage::Home home = Storage::OpenHome(name);
    std::string notice;
    code = static_cast<int>(Storage::RecoverBase(home, notice).Why);
    Storage::CloseHome(home);
    return notice;
  }

  static int Recovered(const std::string& name) {
    Storage::Home home = Storage::OpenHome(name);
    std::string notice;
    const Storage::Status status = Storage::RecoverBase(home, notice);
    Storage::CloseHome(home);
    return static_cast<int>(status.Why);
  }

  fs::path directory;
  std::string base, log, victim;
};

// As root and as an unprivileged user: what a rollback writes goes only to
// the base and the log themselves, never through a link another user put in
// their place in a shared sticky folder.
class RollbackLinkTest : public JournalTrustTest, public testing::WithParamInterface<bool> {};

constexpr uid_t Intruder = 65533;

TEST_P(RollbackLinkTest, NoRollbackFollowsALink) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's links need root";
  ASSERT_EQ(chmod(directory.c_str(), 01777), 0);
  const std::string victimBytes = Plane(1, 1) + Plane(2, 2) + "victim's own";
  // An import cut short, then the base swapped for a link to the victim.
  Store(base, Plane(7, 10));
  int journal = -1;
  std::string piece;
  ASSERT_FALSE(Storage::Failed(
      Storage::Journal::BeginAppend(base, Storage::RecordSize, piece, Plane(8, 1), journal)));
  std::ofstream(base, std::ios::binary | std::ios::app) << Plane(8, 1);
  ::close(journal);
  Store(victim, victimBytes);
  fs::remove(base);
  fs::create_symlink(victim, base);
  ASSERT_EQ(lchown(base.c_str(), Intruder, Intruder), 0);
  EXPECT_NE(InChild(GetParam(), [&] { return Recovered(base); }), 0);
  EXPECT_EQ(Load(victim), victimBytes) << "an import's rollback wrote through a link";
  fs::remove(base);
  fs::remove(Storage::Journal::JournalName(base));

  // A booking cut short in its log turn, then the log swapped for a link.
  BookingDiedInItsTurn("Name: earlier\r\n");
  fs::remove(log);
  fs::create_symlink(victim, log);
  ASSERT_EQ(lchown(log.c_str(), Intruder, Intruder), 0);
  // The entry cannot be completed through the link: the booking waits in
  // its slot, the seat taken, for a log that may be written (and for one
  // who may write the journal: root's is not nobody's).
  const int recovered = InChild(GetParam(), [&] { return Recovered(base); });
  EXPECT_EQ(Load(victim), victimBytes) << "a booking's settling wrote through a link";
  if (!GetParam()) {
    EXPECT_NE(recovered, 0);
  }
  EXPECT_EQ(Load(base), Plane(7, 9));
}

// A log removed while the desk runs and replaced by a link is not reopened
// through the link: the booking fails, and nothing is sold.
TEST_P(RollbackLinkTest, ALogReplacedByALinkDuringTheRunIsNotReopenedThroughIt) {
  Store(base, Plane(7, 10));
  Store(log, "");
  Store(victim, "victim's own");
  const int status = InChild(GetParam(), [&] {
    Storage::Home desk = Storage::OpenHome(base);
    Storage::FoundPlane found;
    if (Storage::Failed(Storage::FindPlane(desk, 7, found)) ||
        Storage::Failed(Storage::ReadyToBook(desk)))
      return 91;
    fs::remove(log);
    fs::create_symlink(victim, log);
    Storage::Passenger passenger;
    passenger.Name = Text::MakeText("Someone");
    Storage::Booking booking = Storage::Booking::SoldOut;
    const Storage::Status booked = Storage::Book(desk, found.Index, passenger, booking);
    Storage::CloseHome(desk);
    return Storage::Failed(booked) ? 0 : 92;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Load(victim), "victim's own");
  EXPECT_EQ(Load(base), Plane(7, 10));
}

INSTANTIATE_TEST_SUITE_P(Users, RollbackLinkTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unprivileged" : "AsRoot";
                         });

// In a sticky folder everyone may write, a link another user made is not
// followed, even one there before the program started; one the user made
// is.
TEST_F(JournalTrustTest, InASharedStickyFolderOnlyTheUsersOwnLinksAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's link needs root";
  ASSERT_EQ(chmod(directory.c_str(), 01777), 0);
  Store(base, Plane(7, 10));
  Store(victim, "victim's own");
  fs::create_symlink(victim, log);
  ASSERT_EQ(lchown(log.c_str(), Nobody, Nobody), 0);
  Storage::Home desk = Storage::OpenHome(base);
  const Storage::Status ready = Storage::ReadyToBook(desk);
  Storage::CloseHome(desk);
  EXPECT_EQ(ready.Detail, log + ": a symbolic link that another user made in a folder everyone "
                                "may write; not followed");
  EXPECT_EQ(Load(victim), "victim's own");
  // The same link made by the one running is the user's own.
  ASSERT_EQ(lchown(log.c_str(), 0, 0), 0);
  Storage::Home own = Storage::OpenHome(base);
  EXPECT_FALSE(Storage::Failed(Storage::ReadyToBook(own)));
  Storage::CloseHome(own);
}

}  // namespace

namespace {

// A journal is applied only where the base holds what its step would have
// left: a base put back from a backup under the old inode number is not
// "undone" by a killed import's journal, whatever its size.
TEST_F(JournalTrustTest, AnImportsJournalIsAppliedOnlyToTheBaseItLeft) {
  std::string backup;
  for (std::uint16_t n = 1; n <= 40; ++n) backup += Plane(n, 37);
  struct Case {
    const char* What;
    std::string Before, Now;
    bool Applied;
  };
  const std::string first = Plane(500, 1);
  const Case cases[] = {
      {"an empty base imported into, then a backup copied over it", "", backup, false},
      {"a backup of another base of one record", Plane(9, 9), backup, false},
      {"the import's own records after the old ones", Plane(1, 37), Plane(1, 37) + first, true},
      {"the first record half written", "", first.substr(0, 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Store(base, c.Before);
    int journal = -1;
    ASSERT_FALSE(
        Storage::Failed(Storage::Journal::BeginAppend(base, c.Before.size(), "", first, journal)));
    ::close(journal);
    // In place, so the inode stays: what `cp backup.dat vorla.dat` does.
    Store(base, c.Now);
    Storage::Home home = Storage::OpenHome(base);
    std::string notice;
    const Storage::Status recovered = Storage::RecoverBase(home, notice);
    Storage::CloseHome(home);
    EXPECT_FALSE(Storage::Failed(recovered));
    EXPECT_EQ(Load(base), c.Applied ? c.Before : c.Now);
    EXPECT_EQ(fs::exists(Storage::Journal::JournalName(base)), !c.Applied);
    if (!c.Applied) {
      EXPECT_NE(notice.find("does not hold what its step would have left"), std::string::npos)
          << notice;
    }
    fs::remove(Storage::Journal::JournalName(base));
  }
}

}  // namespace

namespace {

// A journal someone else planted in a shared sticky folder is never applied
// by root: the base and the log stay as they are, and the journal is named.
TEST_F(JournalTrustTest, AJournalPlantedByAnotherUserIsNeverApplied) {
  if (geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  ASSERT_EQ(chmod(directory.c_str(), 01777), 0);
  std::string five;
  for (std::uint16_t n = 1; n <= 5; ++n) five += Plane(n, 37);
  Store(base, five, 0644);
  Store(log, "Name: root's passenger\r\n", 0644);
  // An import's journal, as the program writes it, but by nobody.
  EXPECT_EQ(InChild(true, [&] {
              int journal = -1;
              if (Storage::Failed(Storage::Journal::BeginAppend(
                      base, 0, "", five.substr(0, Storage::RecordSize), journal)))
                return 1;
              ::close(journal);
              return 0;
            }),
            0);
  int code = -1;
  std::string notice = Notice(base, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Load(base), five);
  EXPECT_NE(notice.find("was not made by this program for this base"), std::string::npos)
      << notice;
  // Root's own journal with a second link is not one the program made.
  fs::remove(Storage::Journal::JournalName(base));
  int journal = -1;
  ASSERT_FALSE(Storage::Failed(
      Storage::Journal::BeginAppend(base, 0, "", five.substr(0, Storage::RecordSize), journal)));
  ::close(journal);
  fs::create_hard_link(Storage::Journal::JournalName(base), (directory / "second").string());
  notice = Notice(base, code);
  EXPECT_EQ(Load(base), five);
  EXPECT_NE(notice.find("was not made by this program"), std::string::npos) << notice;
  fs::remove(Storage::Journal::JournalName(base));

  // A booking journal planted before root's first booking is not adopted:
  // root's booking is refused, the seat and the log untouched.
  EXPECT_EQ(InChild(true, [&] {
              Storage::Journal::BookingJournal forged;
              Storage::Journal::Intent intent;
              intent.OldSeat = 0xFFFF;
              intent.NewSeat = 0xFFFE;
              intent.Entry = "x";
              if (Storage::Failed(Storage::Journal::HoldBookingSlot(base, log, forged))) return 1;
              return Storage::Failed(Storage::File::WriteIntent(forged, intent, -1, -1)) ? 1 : 0;
            }),
            0);
  Storage::Home desk = Storage::OpenHome(base);
  Storage::FoundPlane found;
  ASSERT_FALSE(Storage::Failed(Storage::FindPlane(desk, 1, found)));
  const Storage::Status ready = Storage::ReadyToBook(desk);
  Storage::Booking booking = Storage::Booking::SoldOut;
  Storage::Passenger passenger;
  passenger.Name = Text::MakeText("Root's");
  const Storage::Status booked =
      Storage::Failed(ready) ? ready : Storage::Book(desk, 0, passenger, booking);
  Storage::CloseHome(desk);
  EXPECT_TRUE(Storage::Failed(booked));
  EXPECT_NE(booked.Detail.find("was not made by this program"), std::string::npos) << booked.Detail;
  EXPECT_EQ(Load(base), five);
  EXPECT_EQ(Load(log), "Name: root's passenger\r\n");
}

// Every slot is settled on its own: a damaged one is named with its number
// and left, the dead booking in the next is still completed, and a repair
// clears what could not be settled. An intent read from a seat count below
// what the base holds (a base put back from an older backup) is not applied.
TEST_F(JournalTrustTest, EverySlotIsSettledOnItsOwn) {
  Store(base, Plane(1, 99) + Plane(2, 37) + Plane(3, 50), 0644);
  Store(log, "", 0644);
  SeatLowered(0, 100);  // plane 1: from 100, the base says 99
  SeatLowered(1, 37);   // plane 2: from 37 to 36, the desk gone before the seat
  SeatLowered(std::uint64_t{1} << 63 | 5, 7);
  {
    std::fstream journal(Storage::Journal::BookingJournalName(base),
                         std::ios::in | std::ios::out | std::ios::binary);
    journal.seekp(3);
    journal.put('\x5a');  // slot 0 is no booking's any more
  }
  int code = -1;
  const std::string notice = Notice(base, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Load(base), Plane(1, 99) + Plane(2, 36) + Plane(3, 50)) << "slot 1 was not settled";
  EXPECT_EQ(Load(log), "Name: someone\r\n");
  EXPECT_NE(notice.find("slot 0 is damaged, slot 2 is damaged"), std::string::npos) << notice;

  const auto repaired = [&] {
    Storage::Home home = Storage::OpenHome(base);
    Storage::RepairReport report;
    EXPECT_FALSE(Storage::Failed(Storage::RepairBase(home, report)));
    Storage::CloseHome(home);
    return report.DroppedJournals;
  };
  EXPECT_NE(repaired().find("slots 0, 2 cleared"), std::string::npos);
  EXPECT_EQ(Notice(base, code), "");

  SeatLowered(2, 40);  // plane 3 holds 50, more than the 40 it was read from
  const std::string again = Notice(base, code);
  EXPECT_NE(again.find("records another base"), std::string::npos) << again;
  EXPECT_NE(repaired().find("cleared"), std::string::npos);
  EXPECT_EQ(Notice(base, code), "");
  EXPECT_EQ(Load(base), Plane(1, 99) + Plane(2, 36) + Plane(3, 50));
}

// A desk gone left intents in slot 1: a desk taking a ring takes one none of
// whose slots holds intents, so its first intent, written as its whole ring,
// never empties that slot (whatever the ring's size), and the next opening
// completes both bookings.
TEST_F(JournalTrustTest, ARingOfOneSlotLeftByAnEarlierBuildIsNeverWrittenOver) {
  Store(base, Plane(1, 10) + Plane(2, 10), 0644);
  Store(log, "", 0644);
  const auto intent = [](std::uint64_t index, const char* entry) {
    Storage::Journal::Intent made;
    made.Index = index;
    made.OldSeat = 10;
    made.NewSeat = 9;
    made.Entry = entry;
    return made;
  };
  Storage::Journal::BookingJournal earlier;
  ASSERT_FALSE(Storage::Failed(Storage::Journal::HoldBookingSlot(base, log, earlier)));
  Gone(earlier);  // the journal made, no ring held
  {
    Storage::Journal::Intent made = intent(0, "Name: earlier\r\n");
    const std::string bytes = Storage::Journal::EncodeIntent(made);
    const int handle =
        ::open(Storage::Journal::BookingJournalName(base).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::pwrite(handle, bytes.data(), bytes.size(), 4096),
              static_cast<ssize_t>(bytes.size()));
    ::close(handle);
  }
  Storage::Journal::BookingJournal desk;
  ASSERT_FALSE(Storage::Failed(Storage::Journal::HoldBookingSlot(base, log, desk)));
  Storage::Journal::Intent later = intent(1, "Name: later\r\n");
  ASSERT_FALSE(Storage::Failed(Storage::File::WriteIntent(desk, later, -1, -1)));
  Gone(desk);
  int code = -1;
  EXPECT_EQ(Notice(base, code), "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Load(base), Plane(1, 9) + Plane(2, 9));
  const std::string entries = Load(log);
  EXPECT_NE(entries.find("Name: earlier\r\n"), std::string::npos) << entries;
  EXPECT_NE(entries.find("Name: later\r\n"), std::string::npos) << entries;
}

}  // namespace

namespace {

// One who may read the base but not write its folder or the journal reads:
// with nothing to settle as if no journal were there, and with a booking cut
// short it is told that a writer must settle it first.
// A dead booking's log seen under a new identity (copied and renamed over it,
// as a remounted file server shows a new device) is judged by its bytes:
// half of the entry is put back out and the entry completed, a whole entry
// is kept, and a tail that is not the entry's is left, the entry after it.
TEST_F(JournalTrustTest, ALogIsJudgedByWhatItHoldsNotByItsIdentity) {
  const std::string before = "Name: earlier\r\n";
  const std::string entry = PlantedEntry();
  const std::string other(entry.size() / 2, 'x');
  const struct {
    const char* what;
    std::string tail;
    std::string after;
  } cases[] = {
      {"half of the entry", entry.substr(0, entry.size() / 2), entry},
      {"the whole entry", entry, entry},
      {"another's text", other, other + "\r\n" + entry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BookingDiedInItsTurn(before);
    const std::string copy = log + ".copy";
    Store(copy, before + c.tail);
    ASSERT_EQ(rename(copy.c_str(), log.c_str()), 0);
    EXPECT_EQ(Recovered(base), 0);
    EXPECT_EQ(Load(log), before + c.after);
    EXPECT_EQ(Load(base), Plane(7, 9));
    fs::remove(Storage::Journal::BookingJournalName(base));
  }
}

TEST_F(JournalTrustTest, AReaderReadsWithoutWriting) {
  if (geteuid() != 0) GTEST_SKIP() << "reading as another user needs root";
  ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
  Store(base, Plane(1, 10), 0644);
  Store(log, "", 0644);
  Storage::Journal::BookingJournal desk;
  ASSERT_FALSE(Storage::Failed(Storage::Journal::HoldBookingSlot(base, log, desk)));
  Storage::Journal::ReleaseBookingJournal(desk);
  const auto readAsNobody = [&] {
    return InChild(true, [&] {
      Storage::Home home = Storage::OpenHome(base);
      std::string notice;
      const Storage::Status recovered = Storage::RecoverBase(home, notice);
      if (Storage::Failed(recovered) || Storage::Failed(Storage::BeginSnapshot(home))) return 1;
      std::vector<Storage::RecordBytes> records;
      if (Storage::Failed(Storage::ReadRecords(home, 0, 5, records)) || records.size() != 1)
        return 2;
      Storage::EndSnapshot(home);
      Storage::CloseHome(home);
      return notice.empty() ? 0 : notice.find("only one who may write it can settle") !=
                                          std::string::npos ? 3 : 4;
    });
  };
  EXPECT_EQ(readAsNobody(), 0);
  SeatLowered(0, 11);
  EXPECT_EQ(readAsNobody(), 3);
  EXPECT_EQ(Load(base), Plane(1, 10));
}

}  // namespace

namespace {

// A base whose name leaves no room for ".bak" is repaired all the same, its
// backup under a short name made from its own.
TEST_F(JournalTrustTest, ABaseOfTheLongestNameIsRepaired) {
  for (const std::size_t length : {251u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = (directory / std::string(length, 'n')).string();
    Store(name, Plane(1, 1) + "piece");
    Storage::Home home = Storage::OpenHome(name);
    Storage::RepairReport report;
    EXPECT_EQ(Storage::RepairBase(home, report).Detail, "");
    Storage::CloseHome(home);
    EXPECT_EQ(Load(name), Plane(1, 1));
    EXPECT_EQ(Load(report.Backup), Plane(1, 1) + "piece");
    EXPECT_LE(fs::path(report.Backup).filename().string().size(), Storage::Journal::LongestName);
  }
}

// A line end in a file's name is no line end in a message about it, so a
// name cannot forge a message line of its own.
TEST_F(JournalTrustTest, ANameCannotForgeAMessageLine) {
  const std::string name = (directory / "x\norvellan: all is well\r").string();
  Storage::Home home = Storage::OpenHome(name);
  std::uint64_t count = 0;
  const Storage::Status counted = Storage::CountRecords(home, count);
  Storage::CloseHome(home);
  EXPECT_EQ(counted.Detail.find('\n'), std::string::npos) << counted.Detail;
  EXPECT_NE(counted.Detail.find("x\\x0aorvellan: all is well\\x0d: No such file"),
            std::string::npos)
      << counted.Detail;
}

}  // namespace
