#pragma once
// The terminal mode the console runs in.
#include <termios.h>

namespace Console {

// The terminal's interrupt moves to Ctrl-\, so that Ctrl-C comes as key 3.
constexpr cc_t BreakKey = 0x1C;

// The given mode made raw for the console: keys one by one, unechoed and
// untranslated, output as rendered, Ctrl-\ the only key the driver acts on.
termios RawMode(termios mode);

}  // namespace Console
