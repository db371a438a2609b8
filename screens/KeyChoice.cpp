#include "screens/KeyChoice.h"

#include <optional>

#include "console/Console.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Screens {

namespace {

constexpr std::string_view PauseText = "Press any key to continue";
constexpr KeySet YesKeys = MakeKeySet({13, 89, 121, 141, 173});

// Blanks over what was written from the remembered place, then a line end.
void Wipe(std::uint8_t column, std::uint8_t row, std::size_t length) {
  Console::SetCursor(column, row);
  Screens::WriteText(RepeatChar(' ', static_cast<std::uint8_t>(length)).View());
  Screens::WriteLineEnd();
  Screens::CheckIo();
}

}  // namespace

std::uint8_t ChooseKey(KeySet keys) {
  for (;;) {
    const std::optional<std::uint8_t> key = Console::GetKey();
    if (!key) Screens::EndAsBreak();
    if (keys.Members[*key]) return *key;
  }
}

void PauseForKey() {
  const std::uint8_t column = Console::CursorColumn();
  const std::uint8_t row = Console::CursorRow();
  Screens::WriteText(PauseText);
  Screens::CheckIo();
  Console::WaitForKey();
  // Any key at all: a typed character the code page cannot hold too.
  if (!Console::TakeAnyKey()) Screens::EndAsBreak();
  Wipe(column, row, PauseText.size());
}

bool AskYesNo(std::string_view prompt) {
  const std::uint8_t column = Console::CursorColumn();
  const std::uint8_t row = Console::CursorRow();
  Screens::WriteText(prompt);
  Screens::CheckIo();
  const bool yes = YesKeys.Members[ChooseKey(YesNoKeys)];
  // Every character of the prompt counts, its line end too.
  Wipe(column, row, prompt.size());
  Console::SetCursor(column, row);
  return yes;
}

Text::ShortText RepeatChar(char character, std::uint8_t count) {
  Text::ShortText text;
  for (std::uint8_t i = 0; i < count; ++i) text = Text::Concat(text.View(), std::string_view(&character, 1));
  return text;
}

}  // namespace Screens
