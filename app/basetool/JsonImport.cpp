// Planes from JSON: an array of objects keyed by the export's column names.
#include <nlohmann/json.hpp>

#include "app/basetool/ImportRows.h"

namespace BaseTool {

namespace {

using Json = nlohmann::ordered_json;

bool TextColumn(std::size_t column) {
  return column == DestinationColumn || column == TimeColumn || column == DepartureColumn ||
         column == ArriveColumn;
}

// The parser's own message names the line and column of the text.
void SyntaxError(ImportResult& result, std::string_view fileName, std::string_view what) {
  constexpr std::string_view At = "parse error at line ";
  std::string message(fileName);
  const std::size_t at = what.find(At);
  const std::size_t comma = what.find(", column ", at);
  const std::size_t colon = what.find(": ", comma);
  if (at != std::string_view::npos && comma != std::string_view::npos &&
      colon != std::string_view::npos) {
    message += ':';
    message += what.substr(at + At.size(), comma - at - At.size());
    message += ':';
    message += what.substr(comma + 9, colon - comma - 9);
    message += ": not valid JSON: ";
    message += what.substr(colon + 2);
  } else {
    message += ": not valid JSON: ";
    message += what;
  }
  result.Errors += message;
  result.Errors += '\n';
  ++result.ErrorCount;
}

// The member's value as the text the checks read; false when its type is wrong.
bool MemberText(const Json& value, std::size_t column, std::string& text) {
  if (TextColumn(column)) {
    if (column == ArriveColumn && value.is_null()) return true;  // left to the computation
    if (!value.is_string()) return false;
    text = value.get<std::string>();
    return true;
  }
  if (!value.is_number()) return false;
  // Negative and fractional numbers keep their text, which the range check refuses.
  text = value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : value.dump();
  return true;
}

void ReadPlane(ImportResult& result, std::string_view fileName, std::uint32_t row,
               const Json& object) {
  if (!object.is_object()) {
    AddError(result, fileName, row, 0, "not an object");
    return;
  }
  const std::uint32_t errorsBefore = result.ErrorCount;
  PlaneFields fields;
  std::size_t place = 0;
  for (const auto& member : object.items()) {
    ++place;
    const std::size_t column = FindPlaneColumn(member.key());
    if (column == PlaneColumnCount) {
      AddError(result, fileName, row, place, "unknown field \"" + member.key() + "\"");
      continue;
    }
    fields.Column[column] = place;
    if (!MemberText(member.value(), column, fields.Text[column]))
      AddError(result, fileName, row, place,
               member.key() + (TextColumn(column) ? ": not a string" : ": not a number"));
  }
  if (result.ErrorCount == errorsBefore) AddPlane(result, fileName, row, fields);
}

}  // namespace

ImportResult PlanesFromJson(std::string_view text, std::string_view fileName) {
  ImportResult result;
  Json planes;
  try {
    planes = Json::parse(text);
  } catch (const Json::parse_error& error) {
    SyntaxError(result, fileName, error.what());
    return result;
  }
  if (!planes.is_array()) {
    result.Errors += std::string(fileName) + ": not a JSON array of planes\n";
    ++result.ErrorCount;
    return result;
  }
  std::uint32_t row = 0;
  for (const Json& plane : planes) ReadPlane(result, fileName, ++row, plane);
  return result;
}

}  // namespace BaseTool
