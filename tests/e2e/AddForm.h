#pragma once
// The adding form as typed and seen, and the base file read back, for the
// tests of adding planes, line entry and details.
#include <string>
#include <vector>

#include "Harness.h"
#include "Screens.h"

namespace E2e {

inline const std::string FormTitle = "Enter plane info";
inline const std::string ContinueText = "Continue [y,n] ?";

// The seven prompts, 17 characters each: entries begin in column 18.
inline const std::vector<std::string> FormPrompts = {
    "Number:          ", "Destination:     ", "Distance [km]:   ", "Time [h:m]:      ",
    "Departure [h:m]: ", "Price [$]:       ", "Seat:            ",
};
constexpr int EntryColumn = 18;
constexpr int FirstFieldRow = 3;

// What is typed into the seven fields, each ended with Enter.
struct TypedPlane {
  std::string Number;
  std::string Destination;
  std::string Distance;
  std::string Time;
  std::string Departure;
  std::string Price;
  std::string Seat;
};

inline std::vector<std::string> Fields(const TypedPlane& plane) {
  return {plane.Number, plane.Destination, plane.Distance, plane.Time,
          plane.Departure, plane.Price, plane.Seat};
}

inline std::string Keys(const TypedPlane& plane) {
  std::string keys;
  for (const std::string& field : Fields(plane)) keys += field + "\r";
  return keys;
}

// A row as read from the screen: trailing blanks trimmed.
inline std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The form's rows 1 to 2 + count with the first count fields typed.
inline std::vector<std::string> FormRows(const TypedPlane& plane, std::size_t count) {
  std::vector<std::string> rows = {FormTitle, ""};
  const std::vector<std::string> fields = Fields(plane);
  for (std::size_t i = 0; i < count; ++i) rows.push_back(Trimmed(FormPrompts[i] + fields[i]));
  return rows;
}

// Rows 1 to 11 of a plane typed in full, the question waiting.
inline std::vector<std::string> QuestionRows(const TypedPlane& plane) {
  std::vector<std::string> rows = FormRows(plane, 7);
  rows.push_back("");
  rows.push_back(ContinueText);
  return rows;
}

inline void ReachMenu(Session& session) {
  ASSERT_TRUE(Start(session));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

// The menu's choice 2 on a base holding these bytes; the form waits for the number.
inline void StartAdding(Session& session, const std::string& base) {
  WriteFile(PathIn(session, "vorla.dat"), base);
  ASSERT_NO_FATAL_FAILURE(ReachMenu(session));
  Type(session, "2");
  ASSERT_TRUE(WaitForScreen(session, {FormTitle, "", Trimmed(FormPrompts[0])},
                            {EntryColumn, FirstFieldRow}));
}

// After a no: the menu's pause on row 10, the question still on row 11.
inline std::vector<std::string> AfterNoRows(const TypedPlane& plane) {
  std::vector<std::string> rows = QuestionRows(plane);
  rows[9] = PauseText;
  return rows;
}
inline constexpr CursorPosition AfterNoCursor{26, 10};

// The base file's records, decoded; a trailing piece is reported.
inline std::vector<Storage::PlaneRecord> RecordsIn(const Session& session) {
  const std::string bytes = ReadFile(PathIn(session, "vorla.dat"));
  EXPECT_EQ(bytes.size() % Storage::RecordSize, 0u) << "a piece after the whole records";
  std::vector<Storage::PlaneRecord> records;
  for (std::size_t at = 0; at + Storage::RecordSize <= bytes.size(); at += Storage::RecordSize) {
    Storage::RecordBytes record{};
    for (std::size_t i = 0; i < Storage::RecordSize; ++i)
      record[i] = static_cast<std::uint8_t>(bytes[at + i]);
    records.push_back(Storage::DecodeRecord(record));
  }
  return records;
}

// Hours and minutes as stored, in decimal: "231:0".
inline std::string Stored(Storage::ClockTime time) {
  return std::to_string(time.Hours) + ':' + std::to_string(time.Minutes);
}

}  // namespace E2e
