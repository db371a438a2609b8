#pragma once
// The passenger log's format: seven CR LF lines an entry, each of the first
// six starting with its label, the seventh a line of hyphens.
#include <array>
#include <cstddef>
#include <string_view>

#include "storage/TextEnd.h"

namespace Storage {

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

// The labels of lines 1 to 6, in order.
constexpr std::array<std::string_view, 6> EntryLabels = {
    NameLabel, PassportLabel, PlaneNumberLabel, DestinationLabel, DepartureLabel, SeatLabel};

}  // namespace Storage
