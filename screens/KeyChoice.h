#pragma once
// One-key choices and prompts on the console.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "text/CountedString.h"

namespace Screens {

struct KeySet {
  std::array<bool, 256> Members{};
};

constexpr KeySet MakeKeySet(std::initializer_list<std::uint8_t> codes) {
  KeySet set;
  for (std::uint8_t code : codes) set.Members[code] = true;
  return set;
}

// Enter, Y, y and the Cyrillic EN, en answer yes; Esc, N, n, TE, te answer no.
constexpr KeySet YesNoKeys = MakeKeySet({13, 27, 78, 89, 110, 121, 141, 146, 173, 226});

// The first key code taken that is a member of keys.
std::uint8_t ChooseKey(KeySet keys);
// "Press any key to continue", one key, then the text wiped.
void PauseForKey();
// Shows prompt, takes an answer key, wipes the prompt; true for yes.
bool AskYesNo(std::string_view prompt);
// count copies of character.
Text::ShortText RepeatChar(char character, std::uint8_t count);

}  // namespace Screens
