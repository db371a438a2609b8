/*
 * Shows the base as a table, 18 rows to a page, with a key press between pages. ViewBase opens the
 * listing, reads one record at a time until the end test is true, and closes it; ListingRow builds
 * each row's bytes. Every listing or write step is followed by CheckIo before its outcome is used,
 * because the write functions print nothing while a result is pending.
 */
#include "screens/ViewBase.h"

#include "storage/BaseFile.h"
#include "screens/HomeBase.h"
#include "console/Console.h"
#include "storage/ClockTimeText.h"
#include "screens/KeyChoice.h"
#include "screens/TextHelpers.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Base {

namespace {

constexpr std::uint16_t PageRows = 18;
constexpr std::string_view Title = "VORLA.DAT: Plane Information";
constexpr std::string_view HeaderLine =
    " N | Number |     Dest     | Dist |  Time | Depart | Arrive | Price | Seat ";
constexpr std::uint8_t RuleLength = 76;

void WritePageHead() {
  Console::ClearScreen();
  Runtime::WriteText(Title);
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
  Runtime::WriteText(HeaderLine);
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
  Runtime::WriteText(Dialog::RepeatChar('-', RuleLength).View());
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

// One row of the table, as one statement.
void WriteRow(std::uint16_t row, const PlaneRecord& record) {
  // The row already ends in its line end, so both go out in one write and no WriteLineEnd follows.
  Runtime::WriteText(ListingRow(row, record));
  Runtime::CheckIo();
}

// The item right-aligned in the width: blanks in front, never cut.
void AddRight(std::string& out, std::string_view item, std::size_t width) {
  // The comparison also keeps the unsigned subtraction from wrapping when the item is wider than
  // the column.
  if (width > item.size()) out.append(width - item.size(), ' ');
  out += item;
}

}  // namespace

void ViewBase() {
  std::uint16_t row = 0;
  OpenListing();
  Runtime::CheckIo();
  for (;;) {
    const bool end = ListingAtEnd();
    Runtime::CheckIo();
    if (end) break;
    // Written only once a record is known to follow, so an empty base shows no head.
    if (row == 0) WritePageHead();
    PlaneRecord record;
    ReadListed(record);
    Runtime::CheckIo();
    WriteRow(row, record);
    ++row;
    // The row number restarts at 0 on each page, so the first column runs from 0 to 17. With
    // exactly 18 records the key is still awaited, then the end test leaves the loop with no
    // second head.
    if (row == PageRows) {
      Runtime::WriteLineEnd();
      Runtime::CheckIo();
      Dialog::PauseForKey();
      Console::ClearScreen();
      row = 0;
    }
  }
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
  CloseListing();
  Runtime::CheckIo();
}

// Right-aligned widths never cut; PadRight does, so the left-aligned columns
// keep their width.
std::string ListingRow(std::uint16_t row, const PlaneRecord& record) {
  using Base::FormatTime;
  using Dialog::NumberText;
  using Dialog::PadRight;
  std::string out;
  AddRight(out, NumberText(row).View(), 3);
  out += "| ";
  AddRight(out, NumberText(record.Number).View(), 6);
  out += " | ";
  // The padded text is a temporary that lives to the end of this statement, so its view is
  // appended at once and not kept.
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

}  // namespace Base
