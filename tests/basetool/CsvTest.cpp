/*
 * Checks the CSV writer by the exact text it appends and the reader by what it gives back.
 * ReadCsvRow is called again and again on one CsvReader, which keeps the place in the text and the
 * row number, and refills one CsvRow until the status is End or Error. The malformed cases also
 * pin where an error is reported.
 */
#include <gtest/gtest.h>

#include <array>

#include "app/basetool/Csv.h"

namespace BaseTool {
namespace {

std::string Row(std::initializer_list<std::string> fields) {
  std::string out;
  AppendCsvRow(out, std::span<const std::string>(fields.begin(), fields.size()));
  return out;
}

TEST(CsvWriting, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(Row({"101", "Berlin", ""}), "101,Berlin,\r\n");
  EXPECT_EQ(Row({"a,b"}), "\"a,b\"\r\n");
  EXPECT_EQ(Row({"say \"hi\""}), "\"say \"\"hi\"\"\"\r\n");
  EXPECT_EQ(Row({"two\r\nlines"}), "\"two\r\nlines\"\r\n");
  EXPECT_EQ(Row({" padded "}), "\" padded \"\r\n");
}

TEST(CsvReading, ReadsBackWhatItWrites) {
  const std::array<std::string, 5> fields = {"", "a,b", "\"quoted\"", "line\r\nend\n", " x "};
  std::string text;
  AppendCsvRow(text, fields);
  // A second row shows that the reader finds where the first one ends, although a quoted field in
  // it holds line ends.
  AppendCsvRow(text, fields);
  CsvReader reader{text};
  CsvRow row;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ReadCsvRow(reader, row), CsvStatus::Row);
    ASSERT_EQ(row.Count, fields.size());
    for (std::size_t f = 0; f < fields.size(); ++f) EXPECT_EQ(row.Fields[f], fields[f]);
  }
  EXPECT_EQ(ReadCsvRow(reader, row), CsvStatus::End);
  // The call that gives End is not counted as a row.
  EXPECT_EQ(reader.Row, 2u);
}

TEST(CsvReading, TakesLineFeedsAndALastRowWithoutLineEnd) {
  // The comma after c opens one more field, so the last row has two, the second empty.
  CsvReader reader{"a,b\nc,"};
  CsvRow row;
  ASSERT_EQ(ReadCsvRow(reader, row), CsvStatus::Row);
  EXPECT_EQ(row.Count, 2u);
  ASSERT_EQ(ReadCsvRow(reader, row), CsvStatus::Row);
  EXPECT_EQ(row.Count, 2u);
  EXPECT_EQ(row.Fields[0], "c");
  EXPECT_EQ(row.Fields[1], "");
  EXPECT_EQ(ReadCsvRow(reader, row), CsvStatus::End);
}

struct BadCsv {
  std::string_view Name;
  std::string_view Text;
  std::uint32_t Row;
  // Counts fields from 1, not characters: in b,c,d"e the stray quote is in field 3.
  std::size_t Column;
};

void PrintTo(const BadCsv& bad, std::ostream* out) { *out << bad.Name; }

class CsvSyntax : public ::testing::TestWithParam<BadCsv> {};

TEST_P(CsvSyntax, StopsWithRowAndColumn) {
  CsvReader reader{GetParam().Text};
  CsvRow row;
  CsvStatus status;
  while ((status = ReadCsvRow(reader, row)) == CsvStatus::Row) {}
  ASSERT_EQ(status, CsvStatus::Error);
  EXPECT_EQ(reader.Row, GetParam().Row);
  EXPECT_EQ(row.ErrorColumn, GetParam().Column);
  EXPECT_FALSE(row.Error.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvSyntax,
                         ::testing::Values(BadCsv{"QuoteNotClosed", "a,b\r\nc,\"open", 2, 2},
                                           BadCsv{"TextAfterQuote", "a,\"x\"y\r\n", 1, 2},
                                           BadCsv{"QuoteInBareField", "a\r\nb,c,d\"e\r\n", 2, 3}),
                         [](const ::testing::TestParamInfo<BadCsv>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace BaseTool
