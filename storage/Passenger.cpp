/*
 * Builds the log text of one booking by appending label, value and CR LF for each line in turn.
 */
#include "storage/Passenger.h"

#include "storage/ClockTimeText.h"
#include "storage/PassengerEntry.h"
#include "text/DecimalText.h"

namespace Storage {

namespace {

void AddLine(std::string& entry, std::string_view label, std::string_view text) {
  entry += label;
  entry += text;
  entry += "\r\n";
}

}  // namespace

std::string EntryText(const Passenger& passenger, const PlaneRecord& plane) {
  std::string entry;
  AddLine(entry, NameLabel, passenger.Name.View());
  AddLine(entry, PassportLabel, passenger.Passport.View());
  // Has to stay the third line: the server's base finds an entry's plane number there, by this
  // label.
  AddLine(entry, PlaneNumberLabel, Text::DecimalText(plane.Number));
  AddLine(entry, DestinationLabel, plane.Destination.View());
  AddLine(entry, DepartureLabel, FormatTime(plane.Departure).View());
  AddLine(entry, SeatLabel, passenger.SeatLabel.View());
  // Parentheses matter: braces would make a string of two characters, not 36 hyphens.
  AddLine(entry, "", std::string(SeparatorLength, '-'));
  return entry;
}

}  // namespace Storage
