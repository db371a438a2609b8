#pragma once
// A JSON array written an element at a time, one element a line, so an
// export of any size needs no more memory than one element.
#include <cstdint>
#include <string>
#include <string_view>

namespace BaseTool {

struct JsonArrayOut {
  std::uint64_t Elements = 0;
};

void BeginJsonArray(JsonArrayOut& array);
void WriteJsonElement(JsonArrayOut& array, std::string_view element);
void EndJsonArray(JsonArrayOut& array);

}  // namespace BaseTool
