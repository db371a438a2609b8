#pragma once
// The copy a repair keeps of the base before it cuts a trailing piece:
// written whole under BASE.bak-new and flushed, with its name, before the
// cut; renamed to BASE.bak after the cut. A repair killed, or a machine that
// lost its power, between the two leaves it there, and the next opening of
// the base finishes that repair (the cut is on the disk, so the copy becomes
// the backup) or undoes its start (no cut: the copy goes). 0 or an errno.
#include <string>

namespace Base {

std::string RepairCopyName(const std::string& base);
std::string BackupName(const std::string& base);

// For every opening of the base; nothing when no copy is there.
int FinishRepair(const std::string& base);

}  // namespace Base
