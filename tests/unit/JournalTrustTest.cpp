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

#include "os/SystemIo.h"
#include "storage/BaseJournal.h"
#include "storage/BookingJournal.h"
#include "storage/Home.h"
#include "storage/Passenger.h"
#include "storage/PassengerEntry.h"
#include "storage/PlaneRecord.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;

std::string Plane(std::uint16_t number, std::uint16_t seats) {
  Base::PlaneRecord plane;
  plane.Number = number;
  plane.Seat = seats;
  const Base::RecordBytes bytes = Base::EncodeRecord(plane);
  return {bytes.begin(), bytes.end()};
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

  // A booking of plane 0 cut short in its desk's log turn: the seat lowered
  // and flushed, half of the entry in the log.
  void BookingDiedInItsTurn(const std::string& logBefore) {
    Store(base, Plane(7, 10));
    Store(log, logBefore);
    Base::BookingJournal journal;
    ASSERT_EQ(Base::HoldBookingSlot(base, log, journal), 0);
    Base::Passenger passenger;
    passenger.Name = Runtime::MakeText("Planted");
    Base::PlaneRecord plane;
    plane.Number = 7;
    const std::string entry = Base::EntryText(passenger, plane);
    Base::SeatUndo seat;
    struct stat baseStatus {}, logStatus {};
    ASSERT_EQ(stat(base.c_str(), &baseStatus), 0);
    ASSERT_EQ(stat(log.c_str(), &logStatus), 0);
    seat.BaseDevice = baseStatus.st_dev;
    seat.BaseInode = baseStatus.st_ino;
    seat.Index = 0;
    seat.Seat[0] = 10;
    seat.LogDevice = logStatus.st_dev;
    seat.LogInode = logStatus.st_ino;
    seat.LogSize = logBefore.size();
    seat.Entry = entry;
    ASSERT_EQ(Base::WriteSeatPart(journal, seat), 0);
    Store(base, Plane(7, 9));
    ASSERT_EQ(Base::TakeLogTurn(journal), 0);
    Base::LogUndo undo{seat.LogDevice, seat.LogInode, logBefore.size(), logBefore.size()};
    ASSERT_EQ(Base::WriteLogPart(journal, undo), 0);
    std::ofstream(log, std::ios::binary | std::ios::app) << entry.substr(0, entry.size() / 2);
    Base::ReleaseBookingJournal(journal);  // the desk is gone
  }

  static int Recovered(const std::string& name) {
    Base::Home home = Base::OpenHome(name);
    std::string notice;
    const Base::Status status = Base::RecoverBase(home, notice);
    Base::CloseHome(home);
    return status.Code;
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
  ASSERT_EQ(Base::BeginAppend(base, Base::RecordSize, piece, Plane(8, 1), journal), 0);
  std::ofstream(base, std::ios::binary | std::ios::app) << Plane(8, 1);
  ::close(journal);
  Store(victim, victimBytes);
  fs::remove(base);
  fs::create_symlink(victim, base);
  ASSERT_EQ(lchown(base.c_str(), Intruder, Intruder), 0);
  EXPECT_NE(InChild(GetParam(), [&] { return Recovered(base); }), 0);
  EXPECT_EQ(Load(victim), victimBytes) << "an import's rollback wrote through a link";
  fs::remove(base);
  fs::remove(Base::JournalName(base));

  // A booking cut short in its log turn, then the log swapped for a link.
  BookingDiedInItsTurn("Name: earlier\r\n");
  fs::remove(log);
  fs::create_symlink(victim, log);
  ASSERT_EQ(lchown(log.c_str(), Intruder, Intruder), 0);
  // The entry went with the log removed: the seat is free again, where the
  // one running may write the journal (root's is not nobody's to write).
  const int recovered = InChild(GetParam(), [&] { return Recovered(base); });
  EXPECT_EQ(Load(victim), victimBytes) << "a booking's rollback wrote through a link";
  if (!GetParam()) {
    EXPECT_EQ(recovered, 0);
    EXPECT_EQ(Load(base), Plane(7, 10));
  }
}

// A log removed while the desk runs and replaced by a link is not reopened
// through the link: the booking fails, and nothing is sold.
TEST_P(RollbackLinkTest, ALogReplacedByALinkDuringTheRunIsNotReopenedThroughIt) {
  Store(base, Plane(7, 10));
  Store(log, "");
  Store(victim, "victim's own");
  const int status = InChild(GetParam(), [&] {
    Base::Home desk = Base::OpenHome(base);
    Base::FoundPlane found;
    if (Base::Failed(Base::FindPlane(desk, 7, found)) || Base::Failed(Base::ReadyToBook(desk)))
      return 91;
    fs::remove(log);
    fs::create_symlink(victim, log);
    Base::Passenger passenger;
    passenger.Name = Runtime::MakeText("Someone");
    Base::Booking booking = Base::Booking::SoldOut;
    const Base::Status booked = Base::Book(desk, found.Index, passenger, booking);
    Base::CloseHome(desk);
    return Base::Failed(booked) ? 0 : 92;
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
  Base::Home desk = Base::OpenHome(base);
  const Base::Status ready = Base::ReadyToBook(desk);
  Base::CloseHome(desk);
  EXPECT_EQ(ready.Detail, log + ": a symbolic link that another user made in a folder everyone "
                                "may write; not followed");
  EXPECT_EQ(Load(victim), "victim's own");
  // The same link made by the one running is the user's own.
  ASSERT_EQ(lchown(log.c_str(), 0, 0), 0);
  Base::Home own = Base::OpenHome(base);
  EXPECT_FALSE(Base::Failed(Base::ReadyToBook(own)));
  Base::CloseHome(own);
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
    ASSERT_EQ(Base::BeginAppend(base, c.Before.size(), "", first, journal), 0);
    ::close(journal);
    // In place, so the inode stays: what `cp backup.dat vorla.dat` does.
    Store(base, c.Now);
    Base::Home home = Base::OpenHome(base);
    std::string notice;
    const Base::Status recovered = Base::RecoverBase(home, notice);
    Base::CloseHome(home);
    EXPECT_EQ(recovered.Code, 0);
    EXPECT_EQ(Load(base), c.Applied ? c.Before : c.Now);
    EXPECT_EQ(fs::exists(Base::JournalName(base)), !c.Applied);
    if (!c.Applied) {
      EXPECT_NE(notice.find("does not hold what its step would have left"), std::string::npos)
          << notice;
    }
    fs::remove(Base::JournalName(base));
  }
}

}  // namespace
