#pragma once
// The base kept open from one read to the next (the search, the record
// count, a listing's first page), so a read costs one look at the base's
// name instead of an open with every journal looked for and settled.
//
// The look compares the name's status with the one taken just before the
// last open settled the journals: the same file (a base renamed over it, as
// a copy or a restore does, is another one), the same size (an import, a
// plane added, a repair), the same change and modification times (any write,
// a seat taken by a booking included), and a write permission bit, as every
// open wants. Anything else opens the base afresh, and its journals are
// settled as at every open.
//
// A look that differs in the times alone (or one not trusted for its
// times' youth, below), with the name still naming the file held, of the
// size held and with a write bit, settles as an open settles without closing
// the base: every journal looked for by name and settled in the open's order
// (a desk gone between its seat and its entry completed), then the size taken
// again as no program adds. What the read sees is what an open made now would
// see: the open would reach this very file (same device and inode), after
// the same settle, under the same lock. Where that settle did more than
// complete bookings (an import, a repair or a copy cut short, a journal left
// alone) the file under the name may have been cut or replaced, and the base
// is opened afresh as an open does. The look is then taken from the status
// seen before the settle, as an open takes it, under the same rule of youth:
// a write after the settle began moves the times past it, and the desk's own
// booking leaves them too young to trust, so the read after it settles again
// (another desk's seat in the same tick, its entry never written, is
// completed there). A rename over the name during the settle is a rename
// after the look, as for a base kept: this read is of the file named at the
// look, and the next look sees another file and opens it.
//
// Another desk's booking under way at that open is no reason to distrust
// it: the booking journal's settle only ever completes a booking, never puts
// a seat back, and whatever that desk still writes moves the base's times.
//
// An open's look is not trusted, and the next read opens afresh again, when
// - its times are so recent that a later write could leave them as they
//   are: file systems stamp a write with the time of a clock that moves in
//   ticks (of a second on some), so a write in the same tick keeps them;
// - a journal of another base was named then (changes refuse the base
//   until it goes, and only an open sees that it went).
#include <cstdint>
#include <string>

#include "storage/file/BaseFile.h"
#include "storage/Status.h"

namespace Storage::File {

struct KeptLook {
  bool Trusted = false;  // the next read may keep the base as it is
  bool Held = false;     // Device and Inode are those of the base open
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ChangedNs = 0;
  std::int64_t ModifiedNs = 0;
};

// The base named name in file, at position 0: the one open kept as it is
// when the look allows, opened afresh otherwise (the one before closed
// first); look is the record of the last open, updated by this one.
Status KeepOrReopen(BaseFileState& file, const std::string& name, KeptLook& look);

}  // namespace Storage::File
