#pragma once
// One plane of the base: 35 bytes on the disk, little-endian, no gaps.
#include <array>
#include <cstddef>
#include <cstdint>

#include "storage/ClockTime.h"
#include "text/CountedString.h"

namespace Storage {

constexpr std::size_t RecordSize = 35;
constexpr std::size_t DestinationCapacity = 20;

using RecordBytes = std::array<std::uint8_t, RecordSize>;

struct PlaneRecord {
  std::uint16_t Number = 0;
  Text::CountedString<DestinationCapacity> Destination;
  std::uint16_t Distance = 0;
  ClockTime Time;       // flight time
  ClockTime Departure;
  ClockTime Arrive;     // Departure plus Time, stored when added
  std::uint16_t Price = 0;
  std::uint16_t Seat = 0;       // free seats
};

// The record's layout, defined once: the codec, the server's SQL and its
// reporting views all take the fields' byte offsets from here. Numbers are
// 16-bit little-endian; a clock time is its minutes byte, then its hours.
constexpr std::size_t NumberOffset = 0;
constexpr std::size_t DestinationOffset = 2;  // the length byte, then 20 characters
constexpr std::size_t DistanceOffset = 23;
constexpr std::size_t TimeOffset = 25;
constexpr std::size_t DepartureOffset = 27;
constexpr std::size_t ArriveOffset = 29;
constexpr std::size_t PriceOffset = 31;
constexpr std::size_t SeatOffset = 33;
static_assert(DestinationOffset + 1 + DestinationCapacity == DistanceOffset);
static_assert(SeatOffset + 2 == RecordSize);

RecordBytes EncodeRecord(const PlaneRecord& record);
// A length byte above 20 is read as 20.
PlaneRecord DecodeRecord(const RecordBytes& bytes);
// Changes the free seats of an encoded record and nothing else.
void PutSeat(RecordBytes& bytes, std::uint16_t seat);

}  // namespace Storage
