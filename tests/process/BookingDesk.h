#pragma once
// A desk process of the many-desk tests: it books one passenger after
// another on its plane, through the desk's own steps, until the plane is
// sold out (status 0) or a step fails (1 find, 2 ready, 3 book); a test may
// kill it at any moment instead.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Planes.h"
#include "storage/Home.h"

namespace BookingDesk {

// A base of the planes numbered first, first + 1, ..., each with these seats.
inline void WritePlanes(const std::string& base, std::uint16_t first, int planes,
                        std::uint16_t seats, const char* destination = "") {
  std::vector<Storage::PlaneRecord> records;
  for (int plane = 0; plane < planes; ++plane)
    records.push_back(Planes::Plane({.Number = static_cast<std::uint16_t>(first + plane),
                                     .Destination = destination,
                                     .Seat = seats}));
  Planes::WriteBase(base, records);
}

[[noreturn]] inline void BookUntilSoldOut(int desk, const std::string& base, std::uint16_t plane) {
  Storage::Home home = Storage::OpenHome(base);
  Storage::Passenger passenger;
  passenger.Name = Text::MakeText("Desk " + std::to_string(desk));
  for (;;) {
    Storage::FoundPlane found;
    if (Storage::Failed(Storage::FindPlane(home, plane, found))) _exit(1);
    if (Storage::Failed(Storage::ReadyToBook(home))) _exit(2);
    Storage::Booking booking = Storage::Booking::SoldOut;
    if (Storage::Failed(Storage::Book(home, found.Index, passenger, booking))) _exit(3);
    if (booking == Storage::Booking::SoldOut) _exit(0);
  }
}

}  // namespace BookingDesk
