/*
 * Draws the menu, waits for one of its keys and runs the chosen operation, in a loop that ends
 * only through the exit branch. The same home is handed by reference to whichever operation runs,
 * and control comes back here when it returns.
 */
#include "screens/MainMenu.h"

#include "screens/AddRecords.h"
#include "screens/BookTicket.h"
#include "screens/ShowDetails.h"
#include "screens/ViewBase.h"
#include "console/Console.h"
#include "screens/KeyChoice.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Screens {

namespace {

constexpr Screens::KeySet MenuKeys = Screens::MakeKeySet({27, '0', '1', '2', '3', '4'});

// The menu's rows; an empty one is a line end alone.
constexpr std::string_view MenuLines[] = {
    "Orvellan v1.0", "", "Main menu", "",
    "1. View base", "2. Add records", "3. Details", "4. Booking", "0. Exit",
};

[[noreturn]] void ExitSequence() {
  Console::ClearScreen();
  Screens::WriteText("Good bye");
  Screens::WriteLineEnd();
  Screens::CheckIo();
  Screens::EndProgram(0);
}

}  // namespace

void MainMenu(Storage::Home& home) {
  for (;;) {
    Console::ClearScreen();
    for (std::string_view line : MenuLines) {
      Screens::WriteText(line);
      Screens::WriteLineEnd();
      Screens::CheckIo();
    }
    switch (Screens::ChooseKey(MenuKeys)) {
      case '1': Screens::ViewBase(home); break;
      case '2': Screens::AddRecords(home); break;
      case '3': Screens::ShowDetails(home); break;
      case '4': Screens::BookTicket(home); break;
      // ChooseKey returns only members of MenuKeys, so just 0 and Esc (27) arrive here.
      default: ExitSequence();
    }
    // The next pass clears the screen, so without this wait the operation's last output would
    // vanish unread.
    Screens::PauseForKey();
  }
}

}  // namespace Screens
