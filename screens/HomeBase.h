#pragma once
// The menu's reads of the base wherever it lives (see DeskHome): each leaves
// a failure pending for the caller's check, as the file's operations do.
#include <cstdint>

#include "storage/PlaneRecord.h"

namespace Base {

// The listing: the records one after another from the first. A server's are
// fetched a page at a time, each fetch its own statement, so nothing is held
// on the server while the listing waits for a key.
void OpenListing();
bool ListingAtEnd();
void ReadListed(PlaneRecord& record);
void CloseListing();

// Adding: the file opened at its end, or the server connected (each plane
// then goes at the end of the base by CommitPlane).
void OpenForAdding();

// Closes what OpenAtPlane or OpenForAdding opened: the file; nothing on a server.
void CloseAfterPlane();

}  // namespace Base
