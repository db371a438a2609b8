#include "screens/ViewBase.h"

#include <vector>

#include "console/Console.h"
#include "storage/ClockTimeText.h"
#include "screens/KeyChoice.h"
#include "screens/TextHelpers.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Screens {

namespace {

using Storage::PlaneRecord;

constexpr std::uint16_t PageRows = 18;
// More than a page, so a page costs one read or one round trip.
constexpr std::size_t ListingFetch = 64;
constexpr std::string_view Title = "VORLA.DAT: Plane Information";
constexpr std::string_view HeaderLine =
    " N | Number |     Dest     | Dist |  Time | Depart | Arrive | Price | Seat ";
constexpr std::uint8_t RuleLength = 76;

void WritePageHead() {
  Console::ClearScreen();
  Screens::WriteText(Title);
  Screens::WriteLineEnd();
  Screens::CheckIo();
  Screens::WriteLineEnd();
  Screens::CheckIo();
  Screens::WriteText(HeaderLine);
  Screens::WriteLineEnd();
  Screens::CheckIo();
  Screens::WriteText(Screens::RepeatChar('-', RuleLength).View());
  Screens::WriteLineEnd();
  Screens::CheckIo();
}

// One row of the table, as one statement.
void WriteRow(std::uint16_t row, const PlaneRecord& record) {
  Screens::WriteText(ListingRow(row, record));
  Screens::CheckIo();
}

// The item right-aligned in the width: blanks in front, never cut.
void AddRight(std::string& out, std::string_view item, std::size_t width) {
  // The comparison also keeps the unsigned subtraction from wrapping when the item is wider than
  // the column.
  if (width > item.size()) out.append(width - item.size(), ' ');
  out += item;
}

}  // namespace

void ViewBase(Storage::Home& home) {
  std::uint16_t row = 0;
  std::uint64_t next = 0;
  std::vector<Storage::RecordBytes> fetched;
  for (;;) {
    // Nothing is held between fetches: records another desk adds meanwhile
    // may be listed too.
    const Storage::Status read = Storage::ReadRecords(home, next, ListingFetch, fetched);
    // The rows read before a failure are shown before the stop.
    for (const Storage::RecordBytes& bytes : fetched) {
      if (row == 0) WritePageHead();
      WriteRow(row, Storage::DecodeRecord(bytes));
      ++row;
      if (row == PageRows) {
        Screens::WriteLineEnd();
        Screens::CheckIo();
        Screens::PauseForKey();
        Console::ClearScreen();
        row = 0;
      }
    }
    Screens::StopOnFailure(read);
    if (fetched.size() < ListingFetch) break;
    next += fetched.size();
  }
  Screens::WriteLineEnd();
  Screens::CheckIo();
}

// Right-aligned widths never cut; PadRight does, so the left-aligned columns
// keep their width.
std::string ListingRow(std::uint16_t row, const PlaneRecord& record) {
  using Storage::FormatTime;
  using Screens::NumberText;
  using Screens::PadRight;
  std::string out;
  AddRight(out, NumberText(row).View(), 3);
  out += "| ";
  AddRight(out, NumberText(record.Number).View(), 6);
  out += " | ";
  out += PadRight(record.Destination.View(), 12).View();
  out += " | ";
  out += PadRight(NumberText(record.Distance).View(), 4).View();
  out += " | ";
  AddRight(out, FormatTime(record.Time).View(), 5);
  out += " | ";
  AddRight(out, FormatTime(record.Departure).View(), 6);
  out += " | ";
  AddRight(out, FormatTime(record.Arrive).View(), 6);
  out += " | ";
  out += PadRight(NumberText(record.Price).View(), 5).View();
  out += " | ";
  out += PadRight(NumberText(record.Seat).View(), 3).View();
  out += "\r\n";
  return out;
}

}  // namespace Screens
