#pragma once
// Comma-separated values as RFC 4180 has them: CR LF after each row, a field
// quoted when it holds a comma, a quote, a line end or blanks at an end, and
// quotes inside doubled. Reading also takes rows ending in LF alone. Pure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace BaseTool {

constexpr std::string_view CsvLineEnd = "\r\n";

// One row, its fields separated by commas, and CR LF.
void AppendCsvRow(std::string& out, std::span<const std::string> fields);

// Rows of the files read here have at most this many fields kept.
constexpr std::size_t CsvFieldLimit = 8;

struct CsvRow {
  std::array<std::string, CsvFieldLimit> Fields;
  std::size_t Count = 0;        // fields in the row, also those beyond the limit
  std::size_t ErrorColumn = 0;  // 1-based, when Error is set
  std::string Error;
};

struct CsvReader {
  std::string_view Text;
  std::size_t Position = 0;
  std::uint32_t Row = 0;  // 1-based number of the row read last
};

enum class CsvStatus { Row, End, Error };

// Reads the next row. After an Error the rest of the text cannot be trusted
// (a quote out of place shifts every row after it), so reading stops there.
CsvStatus ReadCsvRow(CsvReader& reader, CsvRow& row);

}  // namespace BaseTool
