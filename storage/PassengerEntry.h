#pragma once
// The passenger log's format: seven CR LF lines an entry, each of the first
// six starting with its label, the seventh a line of hyphens.
#include <array>
#include <cstddef>
#include <string_view>

#include "storage/TextFile.h"

namespace Base {

constexpr const char* PassengerLogName = "vorla.txt";

constexpr std::string_view NameLabel = "Name: ";
constexpr std::string_view PassportLabel = "Passport number: ";
constexpr std::string_view PlaneNumberLabel = "Plane number: ";
constexpr std::string_view DestinationLabel = "Destination: ";
constexpr std::string_view DepartureLabel = "Departure: ";
constexpr std::string_view SeatLabel = "Seat: ";
constexpr std::size_t SeparatorLength = 36;
// The longest answer the desk's line entry takes (Console::LongestLine).
constexpr std::size_t LongestAnswer = 126;

// The log is written as a text file: appending goes on at its trailing
// end-of-file marks, and a reader stops there (TextEnd); a mark with text
// after it is data.
using Runtime::EndOfFileMark;
using Runtime::TextEnd;

// The labels of lines 1 to 6, in order.
constexpr std::array<std::string_view, 6> EntryLabels = {
    NameLabel, PassportLabel, PlaneNumberLabel, DestinationLabel, DepartureLabel, SeatLabel};

}  // namespace Base
