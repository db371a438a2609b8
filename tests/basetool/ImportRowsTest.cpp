/*
 * Checks the reading of planes from CSV and JSON text. PlanesFromCsv and PlanesFromJson take the
 * text, the file name to put before each error and, if wanted, a piece size; the Records they
 * return are compared byte for byte with what Bytes makes of the expected planes. Faulty texts are
 * kept in tables and compared with the start of the error text. Each is then read again in small
 * pieces and must give the same errors, records and rows.
 */
#include <gtest/gtest.h>

#include "BaseToolHarness.h"
#include "app/basetool/ImportRows.h"

namespace BaseTool {
namespace {

using BaseToolTest::Bytes;
using BaseToolTest::Plane;

// The header is row 1, so the first row handed to Csv is row 2 in the error texts; number is
// column 1 and seat column 8.
constexpr std::string_view Header = "number,destination,distance,time,departure,arrive,price,seat\r\n";

std::string Csv(std::string_view rows) { return std::string(Header) + std::string(rows); }

TEST(CsvImport, ComputesTheArrivalWhenNotGivenAndTakesColumnsInAnyOrder) {
  // With no arrive column the arrival is worked out, here past midnight both times: 23:45 plus
  // 2:30 is 26:15, so 2:15, and 12:00 plus 12:00 is 24:00, so 0:00.
  const ImportResult result = PlanesFromCsv(
      "seat,price,departure,time,distance,destination,number\n"
      "120,250,23:45,2:30,1850,Москва,7\n"
      "120,250,12:00,12:00,1850,\"Rio, \"\"RJ\"\"\",65535\n",
      "t.csv");
  ASSERT_EQ(result.ErrorCount, 0u) << result.Errors;
  EXPECT_EQ(result.Planes, 2u);
  // The destination is stored in code page 866, one byte for each letter, so six bytes stand for
  // Москва. The pairs give minutes before hours: {45, 23} is 23:45.
  EXPECT_EQ(result.Records, Bytes(Plane(7, "\x8C\xAE\xE1\xAA\xA2\xA0", {30, 2}, {45, 23})) +
                                Bytes(Plane(65535, "Rio, \"RJ\"", {0, 12}, {0, 12})));
}

TEST(CsvImport, TakesAGivenArrivalThatMatchesAndTheLongTimeForm) {
  // Hours and minutes of 255 are taken. 0:0 plus 255:255 has 255 minutes, less one carry of 60 is
  // 195, and 255 + 1 hours, which wrap to 0 in a byte: the 0:195 given. The destination may be
  // empty.
  const ImportResult result = PlanesFromCsv(Csv("1,,0,255:255,0:0,0:195,0,0\r\n"
                                                "2,Oslo,0,02:30,23:45,02:15,0,0\r\n"),
                                            "t.csv");
  EXPECT_EQ(result.ErrorCount, 0u) << result.Errors;
  EXPECT_EQ(result.Planes, 2u);
}

struct BadRow {
  std::string_view Name;
  std::string Text;
  std::string_view Error;  // the start of the first error line
};

void PrintTo(const BadRow& bad, std::ostream* out) { *out << bad.Name; }

std::string RowName(const ::testing::TestParamInfo<BadRow>& info) {
  return std::string(info.param.Name);
}

class CsvImportErrors : public ::testing::TestWithParam<BadRow> {};

// The text read in pieces of these sizes gives what it gives whole: a row,
// a line end, a quote or a number cut at any byte.
constexpr std::size_t PieceSizes[] = {1, 2, 3, 7};

// The result in whole must come from the same text read under the name t.csv or t.json, as csv
// chooses, because the name is part of the errors compared.
void ExpectSameInPieces(const ImportResult& whole, std::string_view text, bool csv) {
  for (const std::size_t piece : PieceSizes) {
    const ImportResult cut =
        csv ? PlanesFromCsv(text, "t.csv", piece) : PlanesFromJson(text, "t.json", piece);
    EXPECT_EQ(cut.Errors, whole.Errors) << "pieces of " << piece;
    EXPECT_EQ(cut.Records, whole.Records) << "pieces of " << piece;
    EXPECT_EQ(cut.Rows, whole.Rows) << "pieces of " << piece;
  }
}

TEST(CsvImport, ReadsTheSameInPiecesOfAnySize) {
  // Begins with a UTF-8 byte order mark, which must not become part of the column name seat. The
  // blank row 3 makes no plane but still counts, so the last row is row 5. Its destination, four
  // quotes, is one quote character. One-byte pieces cut through the mark, the Cyrillic letters and
  // the doubled quotes.
  const std::string text = "\xEF\xBB\xBFseat,price,departure,time,distance,destination,number\r\n"
                           "120,250,23:45,2:30,1850,Москва,7\r\n"
                           "\r\n"
                           "120,250,12:00,12:00,1850,\"Rio, \"\"RJ\"\"\",65535\n"
                           "1,2,3:00,4:00,5,\"\"\"\",6\r";
  const ImportResult whole = PlanesFromCsv(text, "t.csv");
  // The CR alone at the end is part of the last field.
  ASSERT_EQ(whole.Errors, "t.csv:5:7: number: \"6\r\" is not a whole number from 0 to 65535\n");
  EXPECT_EQ(whole.Planes, 2u);
  ExpectSameInPieces(whole, text, true);
}

TEST_P(CsvImportErrors, GiveFileRowAndColumn) {
  const ImportResult result = PlanesFromCsv(GetParam().Text, "t.csv");
  EXPECT_GE(result.ErrorCount, 1u);
  EXPECT_EQ(result.Errors.substr(0, GetParam().Error.size()), GetParam().Error) << result.Errors;
  ExpectSameInPieces(result, GetParam().Text, true);
}

// The places are row and field, both from 1; a fault of the row as a whole, such as a missing
// field, has no field number. Length is counted in characters, not bytes: the Cyrillic name has 22
// characters in 42 bytes. An unclosed quote is placed where it opens, at row 4, the blank row 3
// counted. An empty arrive still needs its comma.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvImportErrors,
    ::testing::Values(
        BadRow{"NumberTooLarge", Csv("70000,Berlin,1,02:30,23:45,,1,1\r\n"),
               "t.csv:2:1: number: \"70000\" is not a whole number from 0 to 65535"},
        BadRow{"NegativeDistance", Csv("1,Berlin,-5,02:30,23:45,,1,1\r\n"), "t.csv:2:3: distance:"},
        BadRow{"EmptySeat", Csv("1,Berlin,1,02:30,23:45,,1,\r\n"), "t.csv:2:8: seat:"},
        BadRow{"Destination21", Csv("1,ABCDEFGHIJKLMNOPQRSTU,1,02:30,23:45,,1,1\r\n"),
               "t.csv:2:2: destination: 21 characters, at most 20"},
        BadRow{"Destination22Cyrillic", Csv("1,Санкт-Петербург-Москва,1,02:30,23:45,,1,1\r\n"),
               "t.csv:2:2: destination: 22 characters, at most 20"},
        BadRow{"NotInCodePage", Csv("1,Zürich,1,02:30,23:45,,1,1\r\n"),
               "t.csv:2:2: destination: U+00FC is not in code page 866"},
        BadRow{"ControlCharacter", Csv("1,\"Tab\there\",1,02:30,23:45,,1,1\r\n"),
               "t.csv:2:2: destination: control character U+0009"},
        BadRow{"TimeNotATime", Csv("1,Oslo,1,2:75x,23:45,,1,1\r\n"),
               "t.csv:2:4: time: \"2:75x\" is not a time"},
        BadRow{"DepartureHours256", Csv("1,Oslo,1,02:30,256:00,,1,1\r\n"), "t.csv:2:5: departure:"},
        BadRow{"DepartureWithoutColon", Csv("1,Oslo,1,02:30,2345,,1,1\r\n"), "t.csv:2:5: departure:"},
        BadRow{"FieldMissing", Csv("1,Oslo,1,02:30,23:45,1,1\r\n"), "t.csv:2: 7 fields, the header has 8"},
        BadRow{"QuoteNotClosed", Csv("1,Oslo,1,02:30,23:45,,1,1\r\n\r\n2,\"Rome,1,02:30,23:45,,1,1\r\n"),
               "t.csv:4:2: a quoted field is not closed"},
        BadRow{"UnknownColumn", "number,destination,distance,time,departure,price,seats\r\n",
               "t.csv:1:7: unknown column \"seats\""},
        BadRow{"NoSeatColumn", "number,destination,distance,time,departure,price\r\n",
               "t.csv:1: no column \"seat\""},
        BadRow{"Empty", "", "t.csv:1: no header row"}),
    RowName);

TEST(CsvImport, ChecksEveryRowAndCountsEachError) {
  const ImportResult result = PlanesFromCsv(Csv("1,Oslo,1,02:30,23:45,,1,1\r\n"
                                                "x,Oslo,1,99,23:45,,1,1\r\n"
                                                "3,Rome,1,02:30,23:45,,1,1\r\n"
                                                "4,Rome,1,02:30,23:45,,1,99999\r\n"),
                                            "t.csv");
  // Row 3 has two bad fields and row 5 one: a bad field stops neither its own row nor the rows
  // after it.
  EXPECT_EQ(result.ErrorCount, 3u);
  EXPECT_NE(result.Errors.find("t.csv:3:1: number"), std::string::npos);
  EXPECT_NE(result.Errors.find("t.csv:3:4: time"), std::string::npos);
  EXPECT_NE(result.Errors.find("t.csv:5:8: seat"), std::string::npos);
}

constexpr std::string_view GoodPlane =
    R"({"number":1,"destination":"A","distance":1,"time":"02:30","departure":"23:45","price":1,"seat":1})";

TEST(JsonImport, ReadsObjectsInAnyKeyOrder) {
  // A null arrive is taken like one left out. Plane without times gives 2:30 and 23:45, the times
  // of both objects.
  const ImportResult result = PlanesFromJson(
      R"([{"seat":120,"price":250,"arrive":null,"departure":"23:45","time":"02:30",)"
      R"("distance":1850,"destination":"Москва","number":7},)"
      R"({"number":8,"destination":"A","distance":1850,"time":"02:30","departure":"23:45",)"
      R"("arrive":"02:15","price":250,"seat":120}])",
      "t.json");
  ASSERT_EQ(result.ErrorCount, 0u) << result.Errors;
  EXPECT_EQ(result.Records, Bytes(Plane(7, "\x8C\xAE\xE1\xAA\xA2\xA0")) + Bytes(Plane(8, "A")));
}

// Line and column of a fault many lines in, after values split over lines.
TEST(JsonImport, PlacesAFaultFarIntoTheTextReadInPieces) {
  std::string text = "[\n";
  for (int i = 0; i < 9; ++i) text += std::string(GoodPlane) + ",\n\n";
  text += "  {\"number\":\n1e400}]";
  const ImportResult whole = PlanesFromJson(text, "t.json");
  EXPECT_EQ(whole.Errors, "t.json:21:1: not valid JSON: number overflow parsing '1e400'\n");
  EXPECT_EQ(whole.Planes, 9u);
  ExpectSameInPieces(whole, text, false);
}

class JsonImportErrors : public ::testing::TestWithParam<BadRow> {};

TEST_P(JsonImportErrors, GiveFileRowAndColumn) {
  const ImportResult result = PlanesFromJson(GetParam().Text, "t.json");
  EXPECT_GE(result.ErrorCount, 1u);
  EXPECT_EQ(result.Errors.substr(0, GetParam().Error.size()), GetParam().Error) << result.Errors;
  ExpectSameInPieces(result, GetParam().Text, false);
}

// There are two kinds of place. A fault in a plane gives the element of the array and the member
// of the object, so gate, the eighth member, is at 1:8. Text that is not valid JSON, or not an
// array, gives line and column, so 1e309 is at 1:43, the character where the number begins.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonImportErrors,
    ::testing::Values(
        BadRow{"NumberAsString", "[" + std::string(GoodPlane) +
                   R"(,{"number":"2","destination":"A","distance":1,"time":"02:30",)"
                   R"("departure":"23:45","price":1,"seat":1}])",
               "t.json:2:1: number: not a number"},
        BadRow{"Number70000", R"([{"number":70000,"destination":"A","distance":1,"time":"02:30",)"
               R"("departure":"23:45","price":1,"seat":1}])",
               "t.json:1:1: number: \"70000\" is not a whole number"},
        BadRow{"Fraction", R"([{"number":1,"destination":"A","distance":1.5,"time":"02:30",)"
               R"("departure":"23:45","price":1,"seat":1}])",
               "t.json:1:3: distance:"},
        BadRow{"UnknownField", R"([{"number":1,"destination":"A","distance":1,"time":"02:30",)"
               R"("departure":"23:45","price":1,"seat":1,"gate":4}])",
               "t.json:1:8: unknown field \"gate\""},
        BadRow{"NoSeat", R"([{"number":1,"destination":"A","distance":1,"time":"02:30",)"
               R"("departure":"23:45","price":1}])",
               "t.json:1: no seat"},
        BadRow{"NotAnObject", "[" + std::string(GoodPlane) + ",7]", "t.json:2: not an object"},
        BadRow{"SyntaxError", "[\n" + std::string(GoodPlane) + ",\n  x]",
               "t.json:3:3: not valid JSON: syntax error while parsing value - invalid literal"},
        BadRow{"NotAnArray", " " + std::string(GoodPlane), "t.json:1:2: not a JSON array of planes"},
        BadRow{"Overflow", R"([{"number":1,"destination":"A","distance":1e309,"time":"02:30"}])",
               "t.json:1:43: not valid JSON: number overflow parsing '1e309'"},
        BadRow{"NegativeOverflow", "[\n  -1e400]", "t.json:2:3: not valid JSON: number overflow"},
        BadRow{"OverflowAlone", "1e400", "t.json:1:1: not valid JSON: number overflow"},
        BadRow{"DuplicateKey",
               R"([{"number":1,"number":2,"destination":"A","distance":1,"time":"02:30",)"
               R"("departure":"23:45","price":1,"seat":1}])",
               "t.json:1:2: field \"number\" twice, first as member 1"},
        BadRow{"NestedValue",
               R"([{"number":[1],"destination":"A","distance":1,"time":"02:30",)"
               R"("departure":"23:45","price":1,"seat":1}])",
               "t.json:1:1: number: not a number"}),
    RowName);

}  // namespace
}  // namespace BaseTool
