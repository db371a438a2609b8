/*
 * Asks for a plane number and finds the plane, clearing the screen only when there is one, so the
 * refusal stays under the typed number.
 */
#include "screens/PlaneNumberPrompt.h"

#include "console/Console.h"
#include "screens/KeyboardEntry.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Screens {

std::uint16_t AskPlaneNumber() {
  Screens::WriteLineEnd();
  Screens::CheckIo();
  Screens::WriteText("Enter plane number: ");
  Screens::CheckIo();
  const std::int32_t number = Screens::ReadNumber();
  Screens::CheckIo();
  // 65537 wraps to 1 and -1 to 65535.
  return static_cast<std::uint16_t>(number & 0xffff);
}

void WriteNoSuchPlane() {
  Screens::WriteText("Sorry, no such plane");
  Screens::WriteLineEnd();
  Screens::CheckIo();
}

bool AskForPlane(Storage::Home& home, Storage::FoundPlane& found) {
  const std::uint16_t number = AskPlaneNumber();
  // Checked before Index is read: -1 means no such plane only after a search that worked.
  Screens::StopOnFailure(Storage::FindPlane(home, number, found));
  if (found.Index == -1) {
    WriteNoSuchPlane();
    return false;
  }
  Console::ClearScreen();
  return true;
}

}  // namespace Screens
