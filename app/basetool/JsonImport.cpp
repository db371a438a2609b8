// Planes from JSON: an array of objects keyed by the export's column names.
// Read as a stream of parser events rather than a document tree: the events
// see each member in its place (so a key given twice is caught, where a tree
// keeps one value), a parser failure of any kind (bad syntax, a number too
// large for a double) arrives as an event with its position instead of an
// exception, and no tree of a million planes is built.
#include <nlohmann/json.hpp>

#include <array>
#include <iterator>

#include "app/basetool/ImportRows.h"

namespace BaseTool {

namespace {

using Json = nlohmann::json;

bool TextColumn(std::size_t column) {
  return column == DestinationColumn || column == TimeColumn || column == DepartureColumn ||
         column == ArriveColumn;
}

enum class ValueKind { Null, Text, Number, Other };

// The text as the parser reads it, a byte at a time across the pieces,
// keeping what a message's line and column need: the lines so far and where
// the last few began. The parser reports a fault at most a number's length
// behind what it has read, and a number holds no line end, so the last four
// line ends always reach back far enough.
struct JsonText {
  explicit JsonText(const NextPiece& next) : Next(next) {}
  const NextPiece& Next;
  std::string_view Piece;
  std::size_t At = 0;          // in Piece
  std::uint64_t Offset = 0;    // bytes read before Piece[At]
  std::uint32_t LineEnds = 0;
  std::array<std::uint64_t, 4> LastLineEnds{};  // offsets, the latest at LineEnds % 4
  std::uint64_t FirstNonBlank = 0;
  bool SeenNonBlank = false;
  bool Ended = false;

  bool AtEnd() {
    if (At == Piece.size() && !Ended) {
      Piece = Next();
      At = 0;
      Ended = Piece.empty();
    }
    return At == Piece.size();
  }
  char Current() const { return Piece[At]; }
  void Advance() {
    const char c = Piece[At++];
    if (c == '\n') LastLineEnds[LineEnds++ % LastLineEnds.size()] = Offset;
    if (!SeenNonBlank && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      SeenNonBlank = true;
      FirstNonBlank = Offset;
    }
    ++Offset;
  }

  // Lines and columns count from 1; offset is within what has been read,
  // or just past it.
  std::uint32_t Line(std::uint64_t offset) const {
    std::uint32_t after = 0;
    for (std::uint32_t back = 1; back <= LineEnds && back <= LastLineEnds.size(); ++back)
      after += LastLineEnds[(LineEnds - back) % LastLineEnds.size()] >= offset;
    return LineEnds - after + 1;
  }
  std::uint64_t ColumnAt(std::uint64_t offset) const {
    offset = std::min(offset, Offset);
    for (std::uint32_t back = 1; back <= LineEnds && back <= LastLineEnds.size(); ++back) {
      const std::uint64_t end = LastLineEnds[(LineEnds - back) % LastLineEnds.size()];
      if (end < offset) return offset - end;
    }
    return offset + 1;
  }
};

// The parser's input: reads through JsonText; every iterator at the end
// compares equal to the end.
struct JsonIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  JsonText* Text = nullptr;  // none: the end

  char operator*() const { return Text->Current(); }
  JsonIterator& operator++() {
    Text->Advance();
    return *this;
  }
  bool operator==(const JsonIterator& other) const { return AtEnd() == other.AtEnd(); }
  bool AtEnd() const { return Text == nullptr || Text->AtEnd(); }
};

// Nesting: the top value is at depth 0, the planes at 1, their members at 2.
constexpr int PlaneDepth = 1;
constexpr int MemberDepth = 2;

struct PlaneEvents {
  ImportSink& Sink;
  JsonText& Text;
  Progress* Steps;
  int Depth = 0;
  bool InArray = false;
  std::uint32_t Row = 0;
  std::uint32_t ErrorsBeforeRow = 0;
  PlaneFields Fields{};
  std::size_t Place = 0;                   // of the member being read, from 1
  std::size_t Column = PlaneColumnCount;   // of the member being read; none for unknown

  void Error(std::size_t place, std::string_view message) {
    AddError(Sink, Row, place, message);
  }

  // A value at the current depth; text is what the field checks read.
  bool Value(ValueKind kind, std::string text) {
    if (Depth == 0) return NotAnArray();
    if (Depth == PlaneDepth) {
      ++Row;
      Error(0, "not an object");
    } else if (Depth == MemberDepth) {
      Member(kind, std::move(text));
    }
    return true;
  }

  void Member(ValueKind kind, std::string text) {
    if (Column == PlaneColumnCount) return;  // unknown: reported at its key
    const std::string_view name = PlaneColumnNames[Column];
    if (TextColumn(Column)) {
      if (Column == ArriveColumn && kind == ValueKind::Null) return;  // left to the computation
      if (kind != ValueKind::Text) return Error(Place, std::string(name) + ": not a string");
    } else if (kind != ValueKind::Number) {
      return Error(Place, std::string(name) + ": not a number");
    }
    Fields.Text[Column] = std::move(text);
  }

  bool NotAnArray() {
    const std::uint64_t start = Text.SeenNonBlank ? Text.FirstNonBlank : 0;
    AddError(Sink, Text.Line(start), Text.ColumnAt(start), "not a JSON array of planes");
    return false;
  }

  bool Open(bool object) {
    if (Depth == 0) {
      if (object) return NotAnArray();
      InArray = true;
    } else if (Depth == PlaneDepth) {
      ++Row;
      if (object) {
        ErrorsBeforeRow = Sink.ErrorCount;
        Fields = PlaneFields{};
        Place = 0;
      } else {
        Error(0, "not an object");
      }
    } else if (Depth == MemberDepth) {
      Member(ValueKind::Other, {});
    }
    ++Depth;
    return true;
  }

  bool Close(bool object) {
    --Depth;
    if (object && Depth == PlaneDepth && Sink.ErrorCount == ErrorsBeforeRow)
      AddPlane(Sink, Row, Fields);
    if (Depth == PlaneDepth && Steps != nullptr) StepProgress(*Steps, Text.Offset, Row);
    return !Sink.Stopped;
  }

  bool Key(const std::string& key) {
    if (Depth != MemberDepth) return true;
    ++Place;
    Column = FindPlaneColumn(key);
    if (Column == PlaneColumnCount) {
      Error(Place, "unknown field \"" + key + "\"");
    } else if (Fields.Column[Column] != 0) {
      Error(Place, "field \"" + key + "\" twice, first as member " +
                       std::to_string(Fields.Column[Column]));
      Column = PlaneColumnCount;
    } else {
      Fields.Column[Column] = Place;
    }
    return true;
  }

  // position: the bytes read when the parser gave up, the offending token's
  // last byte among them.
  bool Failure(std::size_t position, const std::string& token, const Json::exception& error) {
    // The library's text is its name ("[json.exception.<kind>.<id>] "), then
    // for a parse error its position ("parse error at line 1, column 2: "),
    // then the reason. Keep the reason alone: the position is given as the
    // message's own. Neither header holds ": " or "] " before its end.
    std::string_view what = error.what();
    if (const std::size_t name = what.find("] "); name != std::string_view::npos)
      what.remove_prefix(name + 2);
    const bool syntax = dynamic_cast<const Json::parse_error*>(&error) != nullptr;
    if (syntax) {
      if (const std::size_t colon = what.find(": "); colon != std::string_view::npos)
        what.remove_prefix(colon + 2);
    }
    // Reading text, the parser's only failure out of range is a number too
    // large: it is pointed at where the number starts; other faults at the
    // byte where reading stopped.
    const bool number = dynamic_cast<const Json::out_of_range*>(&error) != nullptr;
    const std::size_t at = number && position >= token.size() ? position - token.size()
                           : position == 0                    ? 0
                                                              : position - 1;
    std::string message = "not valid JSON: ";
    message += what;
    AddError(Sink, Text.Line(at), Text.ColumnAt(at), message);
    return false;
  }

  // The parser's event interface.
  bool null() { return Value(ValueKind::Null, {}); }
  bool boolean(bool) { return Value(ValueKind::Other, {}); }
  bool number_integer(Json::number_integer_t value) {
    return Value(ValueKind::Number, std::to_string(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Value(ValueKind::Number, std::to_string(value));
  }
  // Fractions and exponents keep their text, which the range check refuses.
  bool number_float(Json::number_float_t, const Json::string_t& text) {
    return Value(ValueKind::Number, text);
  }
  bool string(Json::string_t& value) { return Value(ValueKind::Text, value); }
  bool binary(Json::binary_t&) { return Value(ValueKind::Other, {}); }
  bool start_object(std::size_t) { return Open(true); }
  bool end_object() { return Close(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(false); }
  bool key(Json::string_t& name) { return Key(name); }
  bool parse_error(std::size_t position, const std::string& token,
                   const Json::exception& error) {
    return Failure(position, token, error);
  }
};

}  // namespace

void ReadJsonPlanes(const NextPiece& next, ImportSink& sink, Progress* progress) {
  JsonText text(next);
  PlaneEvents events{sink, text, progress};
  Json::sax_parse(JsonIterator{&text}, JsonIterator{}, &events);
}

}  // namespace BaseTool
