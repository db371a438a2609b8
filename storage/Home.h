#pragma once
// Where the base lives, behind one interface: what the desk's screens and
// orvellan-base need of a base, whatever keeps it. The home is chosen once,
// by OpenHome, where the base is named; nothing above this header asks which
// home it got, nor sees what a home keeps.
//
// Form: a Home holds its kind (a base file, a server's base) out of sight,
// known in Home.cpp alone. Each operation is declared once, in
// HomeOperations.h, as a template over the home and the kinds a home keeps
// (what each promises is said there); the home's
// specialisation (Home.cpp) calls the kind's, which each kind defines in its
// own files, so a kind that lacks one fails to build. A third home is one
// more kind with its specialisations, one more alternative in Home.cpp and
// one more in HomeOrKind.
//
// Every operation returns a Status (see Status.h) and never ends the
// process. Indexes and counts are 64-bit.
#include <string>
#include <string_view>

#include "storage/HomeOperations.h"
#include "storage/HomeTypes.h"

namespace Storage {

// The base a program uses when none is named, and the passenger log that
// goes with it: vorla.dat and vorla.txt in the working folder.
std::string DefaultBaseName();
std::string DefaultLogName();
// The passenger log of the base file named so: vorla.txt beside it.
std::string LogBesideBase(std::string_view baseFile);

// The one place that looks at a base's name: a postgresql:// or postgres://
// URI names a server's base, anything else a base file (its passenger log
// the vorla.txt beside it). Nothing is opened yet.
Home OpenHome(std::string_view name, StopSignal stop = {});
// The home of a passenger log named by itself (orvellan-base bookings LOG):
// a server's URI as OpenHome takes it, or the log file of that name. Only
// ReadLog is meant for it.
Home OpenHomeOfLog(std::string_view name, StopSignal stop = {});
// The base such a log belongs to: the server's for a URI, the base file
// beside a log file; for putting right what a program cut short there.
Home OpenBaseOfLog(std::string_view name, StopSignal stop = {});

}  // namespace Storage
