// Writes a small sample base for trying the desk: a page and a bit of planes,
// some with Cyrillic destinations, one with a long name, one sold out.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "storage/PlaneRecord.h"
#include "text/CodePage.h"
#include "text/Utf8Decode.h"

namespace {

// One plane in readable form. It has no arrival time, because main works that out from Time and
// Departure.
struct SamplePlane {
  std::uint16_t Number;
  std::string_view Destination;  // UTF-8
  std::uint16_t Distance;
  Storage::ClockTime Time;
  Storage::ClockTime Departure;
  std::uint16_t Price;
  std::uint16_t Seat;
};

// Times as {Minutes, Hours}.
constexpr SamplePlane Planes[] = {
    {101, "Berlin", 1850, {30, 2}, {45, 23}, 250, 120},
    {205, "Paris", 2480, {20, 3}, {10, 8}, 310, 96},
    {312, "Москва", 1620, {0, 2}, {15, 6}, 180, 140},
    {418, "Rio de Janeiro", 11250, {5, 11}, {0, 9}, 1200, 210},
    {512, "Lisbon", 3900, {35, 4}, {45, 7}, 420, 3},
    {600, "Санкт-Петербург", 640, {20, 1}, {30, 12}, 95, 60},
    {615, "Oslo", 1320, {50, 1}, {5, 14}, 210, 0},
    {702, "Madrid", 3400, {10, 4}, {20, 10}, 380, 150},
    {733, "Новосибирск", 3350, {15, 4}, {40, 22}, 350, 88},
    {801, "Rome", 2350, {55, 2}, {0, 17}, 290, 130},
    {845, "Vienna", 1280, {45, 1}, {25, 9}, 175, 72},
    {902, "Київ", 860, {25, 1}, {50, 19}, 120, 45},
    {915, "Athens", 2700, {30, 3}, {15, 5}, 330, 160},
    {1001, "New York", 7500, {40, 9}, {0, 11}, 900, 250},
    {1010, "Helsinki", 1100, {35, 1}, {30, 7}, 160, 80},
    {1102, "Warsaw", 1150, {40, 1}, {10, 16}, 150, 110},
    {1205, "Prague", 1450, {50, 1}, {35, 13}, 170, 98},
    {1300, "Екатеринбург", 1800, {30, 2}, {5, 20}, 240, 1},
    {1401, "Istanbul", 2200, {0, 3}, {50, 15}, 310, 140},
    {1502, "Dublin", 2600, {20, 3}, {0, 6}, 280, 120},
    {65535, "Сочи", 1620, {20, 2}, {0, 0}, 65535, 1000},
};

// Converts UTF-8 to code page 866 one character at a time. Malformed bytes and characters the code
// page lacks are left out, so the result can be shorter than the name.
std::string CodePageText(std::string_view utf8) {
  std::string text;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
  while (!bytes.empty()) {
    const Text::Utf8Decoded decoded = Text::DecodeUtf8(bytes);
    const int code = decoded.Status == Text::Utf8Status::Character
                         ? Text::CodePageByte(decoded.Character)
                         : -1;
    if (code >= 0) text += static_cast<char>(code);
    // A sequence cut off at the end uses 0 bytes, so without this break the loop would never
    // finish. Malformed input uses at least 1 and moves on.
    if (decoded.Used == 0) break;
    bytes = bytes.subspan(decoded.Used);
  }
  return text;
}

// Adds the travel time to the departure on a 24-hour clock. Minutes carry first, since the carry
// can push the hours to 24. Berlin leaves at 23:45 and takes 2:30: 75 minutes become 15, the hours
// become 26 and then 2, so it arrives at 02:15. One subtraction each is enough while minutes stay
// below 60 and hours below 24.
Storage::ClockTime Arrival(Storage::ClockTime time, Storage::ClockTime departure) {
  int minutes = time.Minutes + departure.Minutes;
  int hours = time.Hours + departure.Hours;
  if (minutes >= 60) minutes -= 60, hours += 1;
  if (hours >= 24) hours -= 24;
  return {static_cast<std::uint8_t>(minutes), static_cast<std::uint8_t>(hours)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvellan-sample-base FILE\n", stderr);
    return 2;
  }
  // Binary mode matters on Windows, where text mode would turn each 0x0A byte into two and shift
  // the data after it. An existing file is emptied.
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (const SamplePlane& plane : Planes) {
    Storage::PlaneRecord record;
    record.Number = plane.Number;
    // Converted before assigning, because the capacity counts single bytes: "Москва" takes 12
    // bytes in UTF-8 but 6 in the code page. Assign cuts a name that is still too long.
    Text::Assign(record.Destination, CodePageText(plane.Destination));
    record.Distance = plane.Distance;
    record.Time = plane.Time;
    record.Departure = plane.Departure;
    record.Arrive = Arrival(plane.Time, plane.Departure);
    record.Price = plane.Price;
    record.Seat = plane.Seat;
    const Storage::RecordBytes bytes = Storage::EncodeRecord(record);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
  }
  // Buffered bytes may be written out only at the close, so an error such as a full disk can first
  // show here.
  if (std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
