#pragma once
// The desk's dialogues as the sweeps drive them (every call failed, killed
// or cut by a power loss in turn), and the planes and log they start from.
// Each step types its keys and waits for the screen the desk shows next; a
// desk that has ended or stopped shows none, and the dialogue ends at the
// first step it does not reach: the sweep then looks at what it left.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Harness.h"
#include "Screens.h"

namespace Dialogues {

inline const Storage::PlaneRecord Berlin =
    E2e::Plane(101, "Berlin", 1850, E2e::Clock(2, 30), E2e::Clock(23, 45), E2e::Clock(2, 15), 250, 120);
inline Storage::PlaneRecord Lisbon(std::uint16_t seat) {
  return E2e::Plane(512, "Lisbon", 1450, E2e::Clock(2, 35), E2e::Clock(7, 45), E2e::Clock(10, 20),
                    220, seat);
}
inline const std::string OldLog = E2e::LogEntry("Bo Lind", "P77", 101, "Berlin", "23:45", "2A");

// A plane as typed into the adding form's seven fields, and the record the
// desk makes of it.
struct TypedPlane {
  std::vector<std::string> Fields;
  Storage::PlaneRecord Record;
};
inline const TypedPlane Rome = {
    {"61", "Rome", "900", "1:45", "22:30", "199", "150"},
    E2e::Plane(61, "Rome", 900, E2e::Clock(1, 45), E2e::Clock(22, 30), E2e::Clock(0, 15), 199, 150)};

// A passenger's answers, and the plane asked for.
struct Booking {
  std::string Plane;
  std::string Name;
  std::string Passport;
  std::string Seat;
};
inline const Booking AnnSmith = {"512", "Ann Smith", "X0001234", "14C"};
inline const std::string AnnOnLisbon =
    E2e::LogEntry("Ann Smith", "X0001234", 512, "Lisbon", "07:45", "14C");

inline bool Step(E2e::Session& desk, std::string_view keys, E2e::CursorPosition next) {
  E2e::Type(desk, keys);
  return E2e::WaitForCursor(desk, next);
}

// The menu, its cursor after the last line.
inline bool AtMenu(E2e::Session& desk) { return E2e::WaitForCursor(desk, {1, 10}); }

// The pause after an operation, then the menu's exit.
inline void LeaveThroughThePause(E2e::Session& desk) {
  if (!E2e::WaitForText(desk, E2e::PauseText)) return;
  if (Step(desk, " ", {1, 10})) E2e::Type(desk, "0");
}

// From the menu: the planes added one after another ("y" between them, "n"
// after the last), then out.
inline void AddPlanes(E2e::Session& desk, const std::vector<TypedPlane>& planes) {
  if (!Step(desk, "2", {18, 3})) return;
  for (std::size_t plane = 0; plane < planes.size(); ++plane) {
    const std::vector<std::string>& fields = planes[plane].Fields;
    for (std::size_t field = 0; field + 1 < fields.size(); ++field)
      if (!Step(desk, fields[field] + "\r", {18, 4 + static_cast<int>(field)})) return;
    if (!Step(desk, fields.back() + "\r", {17, 11})) return;
    if (plane + 1 < planes.size() && !Step(desk, "y", {18, 3})) return;
  }
  E2e::Type(desk, "n");
  LeaveThroughThePause(desk);
}

// From the menu to the seat's question: the plane asked for, the name and
// the passport typed, each once its field waits; false at the first field
// the desk does not reach.
inline bool UpToSeat(E2e::Session& desk, const Booking& booking) {
  return Step(desk, "4", {21, 11}) && Step(desk, booking.Plane + "\r", {7, 3}) &&
         Step(desk, booking.Name + "\r", {18, 4}) && Step(desk, booking.Passport + "\r", {7, 5});
}

// From the menu: one booking, then out.
inline void Book(E2e::Session& desk, const Booking& booking) {
  if (!UpToSeat(desk, booking)) return;
  E2e::Type(desk, booking.Seat + "\r");
  LeaveThroughThePause(desk);
}

}  // namespace Dialogues
