// The ticket desk: start-up and the main menu.
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "app/MainMenu.h"
#include "base/BaseFile.h"
#include "console/Console.h"
#include "console/SystemIo.h"

namespace {

constexpr const char* VersionLine = "orvellan 1.0";
constexpr const char* HelpLine =
    "usage: orvellan   (the ticket desk on vorla.dat in the current folder; no options)";

}  // namespace

int main(int argc, char** argv) {
  // The desk takes no arguments; these two answer as every command does, any
  // other argument is ignored.
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts(VersionLine);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::puts(HelpLine);
    return 0;
  }
  // The desk's own terminal, whatever the standard streams are redirected to.
  const int terminal =
      SystemIo::Open("/dev/tty", O_RDWR | O_CLOEXEC, 0, SystemIo::Channel::Terminal).Handle;
  if (terminal < 0 || !Console::Start(terminal, terminal)) {
    if (terminal >= 0) SystemIo::Close(terminal, SystemIo::Channel::Terminal);
    std::fputs("orvellan: no terminal to run the desk on (it needs a controlling terminal)\n", stderr);
    return 1;
  }
  Base::BindBase(Base::BaseFile, Base::BaseFileName);
  App::MainMenu();
}
