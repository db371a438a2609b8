#pragma once
// The base kept as a file ("vorla.dat") with its passenger log beside it
// ("vorla.txt"): the file home's state and its operations (see Home.h for
// what each promises).
//
// Outside a snapshot the base is opened for reading and writing, as the desk
// uses it: a base with no write permission bit is refused with 5 by every
// operation. Inside one (BeginSnapshot to EndSnapshot) it is opened for
// reading only, as orvellan-base's readers need, and FIFOs and devices are
// refused. Every failure's Detail names the file and the system's reason.
//
// A load watches the stop signal between its pieces; the value its flag is
// set to is the signal's number, which the message names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/SystemIo.h"
#include "storage/file/BaseFile.h"
#include "storage/file/KeptBase.h"
#include "storage/file/TextFile.h"
#include "storage/HomeOperations.h"
#include "storage/HomeTypes.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/StepJournal.h"

namespace Storage::File {

// A file the log or the base is read from a piece at a time, its size fixed
// when it was opened.
struct FixedRead {
  int Handle = -1;
  std::uint64_t Size = 0;
};

// What a load under way holds between BeginLoad and FinishLoad.
struct FileLoad {
  bool Active = false;
  LoadKind Kind = LoadKind::Append;
  // Append: the base open with its end held, its size and trailing piece
  // before the load, the journal (open once the first record comes) and how
  // many bytes went after the old whole records.
  int Handle = -1;
  std::uint64_t Size = 0;
  std::string Piece;
  int Journal = -1;
  std::uint64_t Written = 0;
  // IntoEmpty: the new base and log written beside their names, and what
  // was there before (a log left by a copy cut short is compared instead).
  Os::SystemIo::Beside BaseCopy;
  Os::SystemIo::Beside LogCopy;
  bool BaseWasEmpty = false;  // an empty file, not a missing one
  bool LogWasEmpty = false;
  int LogThere = -1;  // a non-empty log there, open to be compared
  std::uint64_t LogThereSize = 0;
  std::uint64_t LogBytes = 0;  // of the log loaded so far
  bool LogDiffers = false;
  Journal::HeldJournal CopyJournal;  // from before the first file is made to the last rename
};

struct FileHome {
  std::string BaseName;  // as given
  std::string LogName;   // the vorla.txt beside it
  StopSignal Stop;
  // What a wait for another program's lock is said to wait for, made once.
  std::string WaitText;
  // A wait for another program's lock gives up after this long (0: waits,
  // as long as the break, SIGTERM or a hang-up do not end it).
  std::int64_t WaitLimitMs = 0;
  // The base opened by the operation before, kept for the one after it (a
  // booking's find, its dialogue, the booking itself; a listing's pages).
  BaseFileState Base;
  // What the last open saw, so a read keeps that open while nothing
  // happened to the base (see KeptBase.h).
  KeptLook Kept;
  // The log made ready for a booking, and the booking journal, kept open
  // from one booking to the next.
  Storage::File::TextFile Log;
  Journal::BookingJournal Journal;
  bool InSnapshot = false;
  FixedRead LogRead;  // the log as ReadLog reads it
  FileLoad Load;
};

FileHome OpenFileHome(std::string_view name, StopSignal stop);
// A home for reading a passenger log by its own name (orvellan-base
// bookings LOG): only ReadLog is meant to be used on it.
FileHome OpenFileLog(std::string_view log, StopSignal stop);

// Its operations are those of every home (HomeOperations.h), each defined for this
// kind as a specialisation.

}  // namespace Storage::File
