#pragma once
// The settle of slots of intents that no desk holds, at an opening (see
// BookingJournal.h): the part of the opening's settle that the booking's own
// settle of a plane shares.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/file/BookingIntent.h"

namespace Storage::File {

struct HeldSlot {
  std::uint64_t At = 0;
  std::vector<Intent> Intents;
  int Left = 0;  // why it is left alone: ForeignJournal or DamagedJournal
};

// For an opening: the slots of intents that no desk holds, each taken
// shared (a desk booking meanwhile may settle a plane of them too), settled
// plane by plane under the plane's claim, the base flushed, then emptied
// where no one else still shares them. Slots found recording another base
// are named in leftAlone and left; firstLeft is why the first was. 0 or an
// errno.
int SettleIntentSlots(int journal, const std::string& base, const std::string& log,
                      std::vector<HeldSlot>& held, std::string* leftAlone, int& firstLeft);

}  // namespace Storage::File
