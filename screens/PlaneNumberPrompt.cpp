/*
 * Asks for a plane number, looks it up in the given home and prepares the screen for the outcome.
 */
#include "screens/PlaneNumberPrompt.h"

#include "console/Console.h"
#include "screens/KeyboardEntry.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Screens {

std::uint16_t AskPlaneNumber() {
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
  Runtime::WriteText("Enter plane number: ");
  Runtime::CheckIo();
  const std::int32_t number = Runtime::ReadNumber();
  Runtime::CheckIo();
  return static_cast<std::uint16_t>(number & 0xffff);
}

void WriteNoSuchPlane() {
  Runtime::WriteText("Sorry, no such plane");
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

bool AskForPlane(Base::Home& home, Base::FoundPlane& found) {
  const std::uint16_t number = AskPlaneNumber();
  // A failed lookup stops here, so an Index of -1 below means only that no plane matched.
  Runtime::StopOnFailure(Base::FindPlane(home, number, found));
  if (found.Index == -1) {
    WriteNoSuchPlane();
    return false;
  }
  // Cleared only on success, which keeps the refusal visible under the typed number.
  Console::ClearScreen();
  return true;
}

}  // namespace Screens
