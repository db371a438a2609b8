// The ticket desk: start-up and the main menu.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/Console.h"
#include "os/SystemIo.h"
#include "screens/MainMenu.h"
#include "storage/Home.h"
#include "text/VisibleText.h"

namespace {

constexpr const char* VersionLine = "orvellan 1.0";
// The environment variable naming the base when no --base is given.
constexpr const char* BaseVariable = "ORVELLAN_BASE";
constexpr const char* HelpText =
    "usage: orvellan [--base BASE]\n"
    "  the ticket desk on BASE: a base file (its passenger log is the vorla.txt\n"
    "  beside it) or a PostgreSQL connection URI, postgresql://... or postgres://...\n"
    "  (libpq's syntax and environment variables). Without --base, the variable\n"
    "  ORVELLAN_BASE names it; without either, vorla.dat in the current folder.\n";
constexpr const char* NoServerSupport =
    "orvellan: this build has no server support (it was built without libpq); "
    "only a base file can be used\n";

constexpr const char* KnownArguments = "--base BASE, --base=BASE, --help (-h) and --version";

// --base BASE or --base=BASE, into base (null when not given). An empty
// BASE counts as missing: falling back to vorla.dat would hide the mistake,
// and so would an argument the desk does not know (a mistyped --base):
// both are refused with a message, and the status then (0 to go on).
int ReadArguments(int argc, char** argv, const char*& base) {
  constexpr std::string_view Option = "--base";
  base = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const char* value = nullptr;
    if (argument == Option) {
      if (i + 1 < argc) value = argv[++i];
    } else if (argument.starts_with("--base=")) {
      value = argv[i] + Option.size() + 1;
    } else {
      // Shown as \xNN where it holds control bytes: it may come from anywhere.
      const std::string shown = Text::VisibleText(argument);
      std::fprintf(stderr, "orvellan: unknown argument \"%s\"; the desk knows %s (see orvellan --help)\n",
                   shown.c_str(), KnownArguments);
      return 2;
    }
    if (value == nullptr || *value == '\0') {
      std::fputs("orvellan: --base needs a value (see orvellan --help)\n", stderr);
      return 2;
    }
    if (base != nullptr) {
      std::fputs("orvellan: --base is given twice (see orvellan --help)\n", stderr);
      return 2;
    }
    base = value;
  }
  return 0;
}

// A wait inside an operation, on the bottom row while it lasts, so the
// clerk knows the desk is not hung.
void ShowWait(std::string_view what, std::int64_t waitedMs) {
  if (what.empty()) {
    Console::ClearNotice();
    return;
  }
  Console::ShowNotice("waiting for " + std::string(what) + ", " +
                      std::to_string(waitedMs / 1000) + " s");
}

}  // namespace

int main(int argc, char** argv) {
  // These two answer as every command does.
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts(VersionLine);
    return 0;
  }
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(HelpText, stdout);
    return 0;
  }
  const char* base = nullptr;
  if (const int refused = ReadArguments(argc, argv, base); refused != 0) return refused;
  if (base == nullptr) base = std::getenv(BaseVariable);
  const std::string named = base == nullptr || *base == '\0' ? Storage::DefaultBaseName() : base;
  if (!Storage::Supported(Storage::OpenHome(named))) {
    std::fputs(NoServerSupport, stderr);
    return 2;
  }
  // The desk's own terminal, whatever the standard streams are redirected to.
  const int terminal =
      Os::SystemIo::Open("/dev/tty", O_RDWR | O_CLOEXEC, 0, Os::SystemIo::Channel::Terminal).Handle;
  if (terminal < 0 || !Console::Start(terminal, terminal)) {
    if (terminal >= 0) Os::SystemIo::Close(terminal, Os::SystemIo::Channel::Terminal);
    std::fputs("orvellan: no terminal to run the desk on (it needs a controlling terminal)\n", stderr);
    return 1;
  }
  // The desk's one home for its life. The break key, SIGTERM and a hang-up
  // end a wait for another desk's lock or for the server.
  const Storage::StopSignal stop{Console::BreakFlag(), Console::SignalDescriptor(), ShowWait};
  Storage::Home home = Storage::OpenHome(named, stop);
  Screens::MainMenu(home);
}
