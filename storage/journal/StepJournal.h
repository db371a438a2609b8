#pragma once
// What the journals of the whole-file steps share (the repair's BASE-repair,
// the copy's BASE-copy): each is made new at its own name, whole and flushed
// with its folder before the step's first change, locked (flock) by the
// step's process as long as it runs, and removed once the step's last change
// is on the disk. One found unlocked belongs to a step cut short (a kill, a
// crash, a power cut) that the next opening of the base settles.
//
// A step writes a file that takes another's place under NAME.copying beside
// it, a name it owns while its journal is there: a leftover of that name is
// removed by the step, or by the next opening with the journal.
#include <functional>
#include <string>
#include <string_view>

#include "os/SystemIo.h"
#include "storage/Status.h"

namespace Storage::Journal {

std::string CopyingName(const std::string& target);

struct HeldJournal {
  std::string Name;
  int Handle = -1;  // open and locked while the step runs
};

// Made new at name (never through a link), locked, bytes written and
// flushed, the folder flushed. Exists: a journal is there already. On a
// failure nothing stays.
Status CreateJournal(const std::string& name, std::string_view bytes, HeldJournal& held);
// The step is over: the journal removed, the folder flushed, the lock let go.
Status RemoveJournal(HeldJournal& held);

// A journal found at an opening, locked, with its bytes; Found false when
// there is none to settle (none there, or removed meanwhile by the step
// that wrote it). Busy: its step is still running, and it is left alone.
// Untrusted: one this program did not make for base (see TrustJournal), not
// taken; Failure's cause is then ForeignJournal.
struct FoundJournal {
  Status Failure;
  bool Found = false;
  bool Busy = false;
  bool Untrusted = false;
  HeldJournal Held;
  std::string Bytes;
};
FoundJournal TakeJournal(const std::string& base, const std::string& name, std::size_t longest);
void LetJournalGo(FoundJournal& found);
// A journal taken as above and, when found, settled by settle from its
// bytes, then removed; one whose settle fails stays for the next opening.
// The first failure, with untrusted and busy as TakeJournal found them; the
// journal is let go either way.
Status SettleJournal(const std::string& base, const std::string& name, std::size_t longest,
                     const std::function<Status(std::string_view bytes)>& settle, bool& untrusted,
                     bool& busy);

// A name removed, if it is there (never following a link: the link goes).
Status RemoveName(const std::string& path);

// The file that is to take target's place, made new at CopyingName(target)
// with mode (less the umask), open in copy; a leftover of that name goes
// first. A failure carries its cause and errno, no line: the caller names
// the file as its users know it.
Status BeginCopying(const std::string& target, unsigned mode, Os::SystemIo::Beside& copy);

}  // namespace Storage::Journal
