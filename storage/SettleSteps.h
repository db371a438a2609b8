#pragma once
// For every opening of a file base: a repair or a copy into files cut short
// is settled (see RepairJournal.h, CopyJournal.h) before anyone reads the
// base. notice then says what was done, for standard error; a journal of
// another base, or one that could not be settled, is a failure and stays.
#include <string>

#include "storage/Status.h"

namespace Base {

Status SettleCutShortSteps(const std::string& base, const std::string& log, std::string& notice);

}  // namespace Base
