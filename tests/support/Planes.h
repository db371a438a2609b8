#pragma once
// Plane records for the tests: one made from the fields a test names (the
// rest zero), and records as the bytes a base file holds.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "storage/PlaneRecord.h"

namespace Planes {

// The fields of a plane by name, for designated initializers:
// Plane({.Number = 100, .Destination = "Oslo", .Seat = 9}).
struct Fields {
  std::uint16_t Number = 0;
  std::string_view Destination = {};
  std::uint16_t Distance = 0;
  Storage::ClockTime Time = {};
  Storage::ClockTime Departure = {};
  Storage::ClockTime Arrive = {};
  std::uint16_t Price = 0;
  std::uint16_t Seat = 0;
};

inline Storage::PlaneRecord Plane(const Fields& fields) {
  Storage::PlaneRecord record;
  record.Number = fields.Number;
  Text::Assign(record.Destination, fields.Destination);
  record.Distance = fields.Distance;
  record.Time = fields.Time;
  record.Departure = fields.Departure;
  record.Arrive = fields.Arrive;
  record.Price = fields.Price;
  record.Seat = fields.Seat;
  return record;
}

// Every field, in the order of the record.
inline Storage::PlaneRecord Plane(std::uint16_t number, std::string_view destination,
                               std::uint16_t distance, Storage::ClockTime time,
                               Storage::ClockTime departure, Storage::ClockTime arrive,
                               std::uint16_t price, std::uint16_t seat) {
  return Plane({number, destination, distance, time, departure, arrive, price, seat});
}

inline Storage::ClockTime Clock(int hours, int minutes) {
  return {static_cast<std::uint8_t>(minutes), static_cast<std::uint8_t>(hours)};
}

inline std::string Bytes(const Storage::RecordBytes& record) {
  return {reinterpret_cast<const char*>(record.data()), record.size()};
}

inline std::string Bytes(const Storage::PlaneRecord& record) {
  return Bytes(Storage::EncodeRecord(record));
}

// The records one after another, as a base file holds them.
inline std::string Bytes(const std::vector<Storage::PlaneRecord>& records) {
  std::string bytes;
  for (const Storage::PlaneRecord& record : records) bytes += Bytes(record);
  return bytes;
}

// The plane a desk of the many-desk runs adds (the operations tests' and
// the test bed's): Oslo, 400 km, 1:05 from 23:30.
inline Storage::RecordBytes AddedPlane(std::uint16_t number, std::uint16_t seats) {
  return Storage::EncodeRecord(Plane({.Number = number,
                                   .Destination = "Oslo",
                                   .Distance = 400,
                                   .Time = Clock(1, 5),
                                   .Departure = Clock(23, 30),
                                   .Arrive = Clock(0, 35),
                                   .Price = 99,
                                   .Seat = seats}));
}

// A base file of these records, replacing what the path held.
inline void WriteBase(const std::string& path, const std::vector<Storage::PlaneRecord>& records) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << Bytes(records);
}

}  // namespace Planes
