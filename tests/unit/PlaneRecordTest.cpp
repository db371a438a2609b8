/*
 * Pins the 35-byte form of a plane record: where each field sits, that decoding and encoding give
 * the same bytes back, and that a seat can be changed in place.
 */
#include <gtest/gtest.h>

#include "Planes.h"
#include "storage/PlaneRecord.h"

namespace {

using Storage::DecodeRecord;
using Storage::EncodeRecord;
using Storage::RecordBytes;

// Bytes run from 0xA0 to 0xC2, all different, so a lost or moved one shows. Byte 2 is the
// exception: 0xA2 would be read as 20 and not come back as it was.
RecordBytes CountingBytes() {
  RecordBytes bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  bytes[2] = 6;  // a valid destination length
  return bytes;
}

TEST(PlaneRecord, FieldsSitAtTheirOffsetsLittleEndian) {
  // Every numeric byte differs from its neighbours, so swapped bytes or fields would show: 0x0201
  // must be stored as 0x01, 0x02.
  const Storage::PlaneRecord record = Planes::Plane(0x0201, "Berlin", 0x1817, {0x19, 0x1A}, {0x1B, 0x1C},
                                                    {0x1D, 0x1E}, 0x201F, 0x2221);
  const RecordBytes bytes = EncodeRecord(record);
  const RecordBytes expected = {0x01, 0x02, 6, 'B', 'e', 'r', 'l', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
                                0x21, 0x22};
  EXPECT_EQ(bytes, expected);
}

TEST(PlaneRecord, ReadAndWrittenBackKeepsAll35Bytes) {
  const RecordBytes bytes = CountingBytes();
  EXPECT_EQ(EncodeRecord(DecodeRecord(bytes)), bytes);  // bytes after the text included
}

TEST(PlaneRecord, LengthAbove20IsReadAs20) {
  RecordBytes bytes = CountingBytes();
  bytes[2] = 200;
  EXPECT_EQ(DecodeRecord(bytes).Destination.Length, 20);
}

TEST(PlaneRecord, PutSeatChangesOnlyTheSeatBytes) {
  RecordBytes bytes = CountingBytes();
  const RecordBytes before = bytes;
  Storage::PutSeat(bytes, 0x1234);
  EXPECT_EQ(DecodeRecord(bytes).Seat, 0x1234);
  // The seat takes the last two bytes, 33 and 34, so this loop covers all the others.
  for (std::size_t i = 0; i < Storage::SeatOffset; ++i) EXPECT_EQ(bytes[i], before[i]) << "byte " << i;
}

}  // namespace
