/*
 * Converts a plane to and from its 35 bytes, field by field at the header's offsets. Encoding and
 * decoding mirror each other, so a layout change must touch both. Bytes are split and joined by
 * shifts, which keeps the format the same on any machine.
 */
#include "storage/PlaneRecord.h"

#include <algorithm>

namespace Storage {

namespace {

// Low byte first: 513 (0x0201) is stored as 1, then 2.
void Put16(RecordBytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xff);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t Get16(const RecordBytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void PutTime(RecordBytes& bytes, std::size_t offset, Storage::ClockTime time) {
  bytes[offset] = time.Minutes;
  bytes[offset + 1] = time.Hours;
}

Storage::ClockTime GetTime(const RecordBytes& bytes, std::size_t offset) {
  return Storage::ClockTime{bytes[offset], bytes[offset + 1]};
}

}  // namespace

RecordBytes EncodeRecord(const PlaneRecord& record) {
  RecordBytes bytes{};
  Put16(bytes, NumberOffset, record.Number);
  bytes[DestinationOffset] = record.Destination.Length;
  // All 20 character bytes go out, also those past the text, so a record read
  // and written back keeps them.
  std::copy(record.Destination.Chars.begin(), record.Destination.Chars.end(),
            bytes.begin() + DestinationOffset + 1);
  Put16(bytes, DistanceOffset, record.Distance);
  PutTime(bytes, TimeOffset, record.Time);
  PutTime(bytes, DepartureOffset, record.Departure);
  PutTime(bytes, ArriveOffset, record.Arrive);
  Put16(bytes, PriceOffset, record.Price);
  Put16(bytes, SeatOffset, record.Seat);
  return bytes;
}

PlaneRecord DecodeRecord(const RecordBytes& bytes) {
  PlaneRecord record;
  record.Number = Get16(bytes, NumberOffset);
  // The limit keeps the text inside its 20 characters: a length byte of 200 is read as 20, and
  // encoding the plane again then writes 20.
  record.Destination.Length =
      std::min<std::uint8_t>(bytes[DestinationOffset], DestinationCapacity);
  // Copies all 20 characters whatever the length says, so those past the text reach EncodeRecord
  // again.
  std::copy_n(bytes.begin() + DestinationOffset + 1, DestinationCapacity,
              record.Destination.Chars.begin());
  record.Distance = Get16(bytes, DistanceOffset);
  record.Time = GetTime(bytes, TimeOffset);
  record.Departure = GetTime(bytes, DepartureOffset);
  record.Arrive = GetTime(bytes, ArriveOffset);
  record.Price = Get16(bytes, PriceOffset);
  record.Seat = Get16(bytes, SeatOffset);
  return record;
}

// Patches bytes 33 and 34 in place, so the other 33 stay exactly as read, even a length byte above
// 20 that decoding and encoding would change.
void PutSeat(RecordBytes& bytes, std::uint16_t seat) { Put16(bytes, SeatOffset, seat); }

}  // namespace Storage
