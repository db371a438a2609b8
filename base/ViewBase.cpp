/*
 * Lists the base as a table in pages of 18 rows, reading one record at a time and keeping the base
 * open throughout, key waits included. The row counter drives the paging: at 0 the page head is
 * written first, and at 18 the screen waits for a key, is cleared, and the count starts over. Each
 * row is laid out in memory by WriteListingRow, then sent to the screen as one text.
 */
#include "base/ViewBase.h"

#include "base/BaseFile.h"
#include "console/Console.h"
#include "dialog/ClockTimeText.h"
#include "dialog/KeyChoice.h"
#include "dialog/TextHelpers.h"
#include "runtime/RunTimeStop.h"
#include "runtime/TextOutput.h"

namespace Base {

namespace {

constexpr std::uint16_t PageRows = 18;
constexpr std::string_view Title = "VORLA.DAT: Plane Information";
constexpr std::string_view HeaderLine =
    " N | Number |     Dest     | Dist |  Time | Depart | Arrive | Price | Seat ";
// One more than the 75 columns of the header line.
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
  // Collected in memory, never closed: only its text is used.
  Runtime::TextFile line;
  // Set by hand, as no file is bound or created here.
  line.Open = true;
  WriteListingRow(line, row, record);
  // The text already holds the row's line end, so none is added.
  Runtime::WriteText(line.Pending);
  Runtime::CheckIo();
}

}  // namespace

void ViewBase() {
  std::uint16_t row = 0;
  OpenBase(BaseFile);
  Runtime::CheckIo();
  for (;;) {
    const bool end = AtEnd(BaseFile);
    Runtime::CheckIo();
    if (end) break;
    // Written only once a record is known to follow: an empty base shows no head, and one of
    // exactly 18 records gets no second head.
    if (row == 0) WritePageHead();
    PlaneRecord record;
    ReadRecord(BaseFile, record);
    Runtime::CheckIo();
    WriteRow(row, record);
    ++row;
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
  CloseBase(BaseFile);
  Runtime::CheckIo();
}

// Right-aligned widths never cut; PadRight does, so the left-aligned columns
// keep their width.
void WriteListingRow(Runtime::TextFile& out, std::uint16_t row, const PlaneRecord& record) {
  using Dialog::FormatTime;
  using Dialog::NumberText;
  using Dialog::PadRight;
  // Three columns with no space before the bar, matching the header's first cell; ViewBase passes
  // 0 to 17 on each page.
  Runtime::WriteNumber(out, row, 3);
  Runtime::WriteText(out, "| ");
  Runtime::WriteNumber(out, record.Number, 6);
  Runtime::WriteText(out, " | ");
  // Twelve columns and a space on either side fill the header's 14.
  Runtime::WriteText(out, PadRight(record.Destination.View(), 12).View());
  Runtime::WriteText(out, " | ");
  Runtime::WriteText(out, PadRight(NumberText(record.Distance).View(), 4).View());
  Runtime::WriteText(out, " | ");
  Runtime::WriteText(out, FormatTime(record.Time).View(), 5);
  Runtime::WriteText(out, " | ");
  // Six columns here and for the arrival, the length of the header words Depart and Arrive.
  Runtime::WriteText(out, FormatTime(record.Departure).View(), 6);
  Runtime::WriteText(out, " | ");
  Runtime::WriteText(out, FormatTime(record.Arrive).View(), 6);
  Runtime::WriteText(out, " | ");
  Runtime::WriteText(out, PadRight(NumberText(record.Price).View(), 5).View());
  Runtime::WriteText(out, " | ");
  Runtime::WriteText(out, PadRight(NumberText(record.Seat).View(), 3).View());
  Runtime::WriteLineEnd(out);
}

}  // namespace Base
