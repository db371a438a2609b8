/*
 * Turns what is wrong with a record into report lines appended to the caller's string, and returns
 * how many it added so the caller can sum them. One function judges a record from its own bytes
 * alone. The other compares it with earlier ones, so it needs one table kept over the whole pass
 * and the records passed in base order.
 */
#include "storage/ClockTimeText.h"
#include "app/basetool/BaseCheck.h"

#include "app/basetool/PlaneText.h"

namespace BaseTool {

namespace {

// Hours and minutes both out of range still make one line and count as one problem: 24:60 returns
// 1, not 2.
std::uint32_t TimeProblem(std::string_view name, Storage::ClockTime time, std::string_view where,
                          std::string& lines) {
  const bool hours = time.Hours > 23;
  const bool minutes = time.Minutes > 59;
  if (!hours && !minutes) return 0;
  lines += where;
  lines += ": ";
  lines += name;
  lines += ' ';
  lines += TimeText(time);
  lines += hours && minutes ? ": hours above 23 and minutes above 59\n"
           : hours          ? ": hours above 23\n"
                            : ": minutes above 59\n";
  return 1;
}

}  // namespace

std::string RecordPlace(std::uint64_t index) {
  return "record " + std::to_string(index + 1) + " (byte " +
         std::to_string(index * Storage::RecordSize) + ")";
}

std::uint32_t RecordProblems(const Storage::RecordBytes& bytes, std::string_view where,
                             std::string& lines) {
  std::uint32_t count = 0;
  const std::uint8_t length = bytes[Storage::DestinationOffset];
  if (length > Storage::DestinationCapacity) {
    lines += std::string(where) + ": destination length " + std::to_string(length) +
             ", above " + std::to_string(Storage::DestinationCapacity) + "\n";
    ++count;
  }
  const Storage::PlaneRecord record = Storage::DecodeRecord(bytes);
  count += TimeProblem("time", record.Time, where, lines);
  count += TimeProblem("departure", record.Departure, where, lines);
  count += TimeProblem("arrive", record.Arrive, where, lines);
  // Compared even when a time above was out of range, so one record can add up to five lines:
  // length, three times, and this.
  const Storage::ClockTime expected = Storage::ArrivalTime(record.Time, record.Departure);
  if (!SameTime(expected, record.Arrive)) {
    lines += std::string(where) + ": arrive " + TimeText(record.Arrive) +
             " is not departure plus time, " + TimeText(expected) + "\n";
    ++count;
  }
  return count;
}

std::uint32_t RepeatedNumber(NumberTable& table, std::uint16_t number, std::uint64_t index,
                             std::string_view where, std::string& lines) {
  const std::uint64_t first = table.FirstRecord[number];
  // The entry is set once and not moved by later repeats: with the same number at indexes 0, 4 and
  // 9 it stays 1, and both later records are reported against record 1.
  if (first == 0) {
    table.FirstRecord[number] = index + 1;
    return 0;
  }
  lines += std::string(where) + ": number " + std::to_string(number) + " repeats " +
           RecordPlace(first - 1) + ", the only one the desk finds\n";
  return 1;
}

}  // namespace BaseTool
