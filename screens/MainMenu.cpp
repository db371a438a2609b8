/*
 * Shows the menu, waits for one of its keys, runs the chosen operation and starts again. The loop
 * has no exit of its own; the program ends through the farewell screen.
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

namespace App {

namespace {

constexpr Dialog::KeySet MenuKeys = Dialog::MakeKeySet({27, '0', '1', '2', '3', '4'});

// The menu's rows; an empty one is a line end alone.
constexpr std::string_view MenuLines[] = {
    "Orvellan v1.0", "", "Main menu", "", "1. View base", "2. Add records", "3. Details", "4. Booking", "0. Exit",
};

[[noreturn]] void ExitSequence() {
  Console::ClearScreen();
  Runtime::WriteText("Good bye");
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
  Runtime::EndProgram(0);
}

}  // namespace

void MainMenu() {
  for (;;) {
    Console::ClearScreen();
    for (std::string_view line : MenuLines) {
      Runtime::WriteText(line);
      Runtime::WriteLineEnd();
      Runtime::CheckIo();
    }
    switch (Dialog::ChooseKey(MenuKeys)) {
      // ChooseKey returns members of MenuKeys only, so the default case is reached by 0 and Esc
      // (27) alone.
      case '1': Base::ViewBase(); break;
      case '2': Base::AddRecords(); break;
      case '3': Base::ShowDetails(); break;
      case '4': Base::BookTicket(); break;
      default: ExitSequence();
    }
    // The next turn clears the screen, so this pause keeps the operation's output readable.
    Dialog::PauseForKey();
  }
}

}  // namespace App
