/*
 * Puts the separator before an element rather than after it, so no comma trails the last one and
 * an empty array becomes [].
 */
#include "app/basetool/JsonLines.h"

#include "app/basetool/ToolOutput.h"

namespace BaseTool {

void BeginJsonArray(JsonArrayOut& array) {
  array.Elements = 0;
  WriteOut("[");
}

void WriteJsonElement(JsonArrayOut& array, std::string_view element) {
  WriteOut(array.Elements == 0 ? "\n  " : ",\n  ");
  WriteOut(element);
  ++array.Elements;
}

void EndJsonArray(JsonArrayOut& array) { WriteOut(array.Elements == 0 ? "]\n" : "\n]\n"); }

}  // namespace BaseTool
