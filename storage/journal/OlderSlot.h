#pragma once
// Slots of the program before this one (magic ORVSEAT1): one booking in a
// slot, with what rolls it back, settled as that program did: rolled back
// unless its entry stands whole (see BookingJournal.h). Failures carry
// their cause and errno, no line: Damaged for a slot no booking wrote,
// ForeignJournal for one whose base does not hold what its booking left.
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/journal/EntryInLog.h"
#include "storage/Status.h"

namespace Storage::Journal {

// bytes: a whole slot. A torn one was cut by a crash while written, before
// its booking changed anything; a log part of another id is left from an
// earlier booking in the slot.
Slot DecodeOlderSlot(std::string_view bytes);

// In the log's turn: whether the entry the slot's log part names stands
// whole; one that does not is put back out of the log, and the log part goes
// (flushed), so no later turn puts the log back over other entries.
Status SettleOlderTail(const std::string& log, int journal, std::uint64_t at, const Slot& slot,
                       bool& whole);

// What a desk gone left in the slot at `at` of the journal open as journal,
// settled under its plane's claim (taken here, unless claimed is the open
// base through which the caller holds it; its seat is then put back through
// that open file too, whatever lock of its own it still holds): a booking
// whose entry stands whole was made, and the slot is emptied; any other is
// rolled back, the log first in the log's turn, then the seat. A torn slot
// changed nothing: the seat changes only once the seat part is on the disk.
Status SettleOlderSlot(int journal, std::uint64_t at, const std::string& base,
                       const std::string& log, int claimed);

}  // namespace Storage::Journal
