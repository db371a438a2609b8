#pragma once
// Text from files and command lines made safe to show on a terminal. Pure.
#include <string>
#include <string_view>

namespace Text {

// The text with every control byte (below 32, and 127) and every byte that
// is not part of valid UTF-8 written as \xNN, so that a crafted file cannot
// drive the terminal of whoever reads the message. Valid UTF-8 is kept.
std::string VisibleText(std::string_view text);

// The same for a message of several lines (a server's reason and its hint):
// the line ends are kept, and so are tabs, which move nothing but the
// cursor; line ends at the end are dropped.
std::string VisibleLines(std::string_view text);

}  // namespace Text
