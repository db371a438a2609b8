// Slots an older program left in the booking journal (one booking a slot,
// with what rolls it back) are settled at an opening as that program did:
// the booking stands where its entry stands whole, else its log tail and
// seat are put back; a slot whose base does not hold what it left is left
// alone, and one torn while written changed nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "storage/file/BookingSettle.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/JournalCodec.h"
#include "Planes.h"
#include "ScratchFiles.h"

namespace {

using Storage::Journal::Check;
using Storage::Journal::Put64;

// An older desk's slot: the seat part (the seat read, the entry by length
// and check, its bytes after), and a log part once the log's turn began.
struct OlderBooking {
  std::uint16_t OldSeat = 0;
  std::uint64_t LogSize = 0;  // the log's size when the seat was read
  std::string Entry;
  bool InTurn = false;  // the log part written: the entry goes at LogSize
  bool Torn = false;    // the seat part's check does not hold
};

std::string SlotBytes(const OlderBooking& booking) {
  std::string seat = "ORVSEAT1";
  Put64(seat, 42);  // the booking's id
  Put64(seat, 0);   // the base's device and inode: not looked at
  Put64(seat, 0);
  Put64(seat, 0);  // the record's index
  seat += static_cast<char>(booking.OldSeat & 0xFF);
  seat += static_cast<char>(booking.OldSeat >> 8);
  Put64(seat, 0);  // the log's device and inode: the entry's bytes judge it
  Put64(seat, 0);
  Put64(seat, booking.LogSize);
  Put64(seat, booking.Entry.size());
  Put64(seat, Check(booking.Entry));
  Put64(seat, Check(seat) + (booking.Torn ? 1 : 0));
  std::string slot = seat + booking.Entry;
  slot.resize(2048, '\0');
  if (booking.InTurn) {
    std::string log = "ORVLOGE1";
    Put64(log, 42);
    Put64(log, 0);
    Put64(log, 0);
    Put64(log, booking.LogSize);  // the log's size in the turn
    Put64(log, booking.LogSize);  // where the entry goes
    Put64(log, Check(log));
    slot += log;
  }
  slot.resize(4096, '\0');
  return slot;
}

struct Case {
  const char* Name;
  OlderBooking Booking;
  std::string LogAfter;  // the log as the desk gone left it
  std::uint16_t SeatNow;
  std::string LogSettled;
  std::uint16_t SeatSettled;
  bool LeftAlone;
};

class OlderSlotTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    folder = ScratchFiles::MakeFolder("older-slot");
    ASSERT_FALSE(folder.empty());
    base = (folder / "vorla.dat").string();
    log = (folder / "vorla.txt").string();
  }
  void TearDown() override { ScratchFiles::Remove(folder); }

  static void Store(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
  std::string Base(std::uint16_t seat) const {
    return Planes::Bytes(Planes::Plane({.Number = 1, .Seat = seat})) +
           Planes::Bytes(Planes::Plane({.Number = 2, .Seat = 9}));
  }

  std::filesystem::path folder;
  std::string base, log;
};

const std::string Before = "Name: earlier\r\n";
const std::string Entry = "Name: older desk\r\n";

TEST_P(OlderSlotTest, IsSettledAsTheOlderProgramDid) {
  const Case& c = GetParam();
  Store(base, Base(c.SeatNow));
  Store(log, c.LogAfter);
  const std::string journal = Storage::Journal::BookingJournalName(base);
  Store(journal, SlotBytes(c.Booking) + std::string(4096, '\0'));

  const Storage::File::SettledBookings settled = Storage::File::SettleBookings(base, log);

  EXPECT_EQ(ScratchFiles::ReadWhole(base), Base(c.SeatSettled));
  EXPECT_EQ(ScratchFiles::ReadWhole(log), c.LogSettled);
  const bool slotEmpty = ScratchFiles::ReadWhole(journal).substr(0, 8) == std::string(8, '\0');
  if (c.LeftAlone) {
    EXPECT_EQ(settled.Failure.Why, Storage::Cause::ForeignJournal);
    EXPECT_FALSE(settled.Untrusted);
    EXPECT_NE(settled.Failure.Detail.find("(slot 0 records another base)"), std::string::npos)
        << settled.Failure.Detail;
    EXPECT_FALSE(slotEmpty) << "a slot left alone stays for a repair";
  } else {
    EXPECT_FALSE(Storage::Failed(settled.Failure)) << settled.Failure.Detail;
    EXPECT_TRUE(slotEmpty);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Slots, OlderSlotTest,
    testing::Values(
        // In the turn, the entry written whole: the booking stands.
        Case{"EntryWholeInTurn", {100, Before.size(), Entry, true}, Before + Entry, 99,
             Before + Entry, 99, false},
        // Cut short in its write: half the entry goes, the seat comes back.
        Case{"EntryHalfInTurn", {100, Before.size(), Entry, true}, Before + Entry.substr(0, 7),
             99, Before, 100, false},
        // Its log part lost: the entry is looked for past the text end.
        Case{"EntryFoundPastTextEnd", {100, Before.size(), Entry}, Before + Entry, 99,
             Before + Entry, 99, false},
        // Gone before its turn: the seat comes back, the log untouched.
        Case{"NoEntry", {100, Before.size(), Entry}, Before, 99, Before, 100, false},
        // The seat is neither the old count nor one less: another base's.
        Case{"SeatNotLeftByIt", {50, Before.size(), Entry, true}, Before + Entry.substr(0, 7),
             99, Before + Entry.substr(0, 7), 99, true},
        // Torn while its seat part was written: nothing of it happened.
        Case{"Torn", {100, Before.size(), Entry, true, true}, Before, 100, Before, 100, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

}  // namespace
