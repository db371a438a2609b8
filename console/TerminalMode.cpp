#include "console/TerminalMode.h"

#include <unistd.h>

namespace Console {

termios RawMode(termios mode) {
  // Keys one by one and unechoed: the console echoes what it accepts itself.
  // IEXTEN off, or the driver would take Ctrl-V and Ctrl-O for itself.
  mode.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  // ISIG stays on, so one key still breaks into a program busy writing; but
  // the interrupt is Ctrl-\, and quit and suspend are off, so Ctrl-C and
  // Ctrl-Z come as keys 3 and 26.
  mode.c_lflag |= ISIG;
  mode.c_cc[VINTR] = BreakKey;
  mode.c_cc[VQUIT] = _POSIX_VDISABLE;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  // No flow control: Ctrl-S and Ctrl-Q are editing keys.
  mode.c_iflag &= ~(IXON | IXOFF);
  // Enter comes as 13 and Ctrl-J as 10, untranslated.
  mode.c_iflag &= ~(ICRNL | INLCR | IGNCR);
  // All eight bits, for UTF-8 input.
  mode.c_iflag &= ~ISTRIP;
  // Output goes out as rendered: a line feed keeps the column.
  mode.c_oflag &= ~OPOST;
  // A read returns as soon as one byte is there, with no timer.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

}  // namespace Console
