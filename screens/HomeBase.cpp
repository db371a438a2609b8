#include "screens/HomeBase.h"

#include <vector>

#include "storage/BaseFile.h"
#include "screens/DeskHome.h"
#include "screens/FindPlane.h"
#include "storage/ServerBase.h"
#include "console/Console.h"

namespace Base {

namespace {

// More than a page of the listing, so a page costs one round trip.
constexpr std::uint32_t ListingFetch = 64;

struct ServerListing {
  std::int64_t Next = 0;  // position of the first record not fetched
  std::vector<RecordBytes> Fetched;
  std::size_t Taken = 0;
};

ServerListing Listing;

bool OnServer() { return Home.Kind == HomeKind::Server; }

}  // namespace

void OpenListing() {
  if (!OnServer()) {
    OpenBase(BaseFile);
    return;
  }
  Listing = {};
  ConnectServer(Home.Server);
  Console::EndOnBreak();
}

bool ListingAtEnd() {
  if (!OnServer()) return AtEnd(BaseFile);
  if (Listing.Taken < Listing.Fetched.size()) return false;
  // Records another desk adds meanwhile are listed too, as on a file.
  Listing.Fetched = ServerReadRecords(Home.Server, Listing.Next, ListingFetch);
  Console::EndOnBreak();
  Listing.Taken = 0;
  Listing.Next += static_cast<std::int64_t>(Listing.Fetched.size());
  return Listing.Fetched.empty();
}

void ReadListed(PlaneRecord& record) {
  if (!OnServer()) {
    ReadRecord(BaseFile, record);
    return;
  }
  if (Listing.Taken < Listing.Fetched.size()) record = DecodeRecord(Listing.Fetched[Listing.Taken++]);
}

void CloseListing() {
  if (!OnServer()) {
    CloseBase(BaseFile);
    return;
  }
  Listing = {};
}

void OpenForAdding() {
  if (OnServer()) {
    ConnectServer(Home.Server);
    Console::EndOnBreak();
  } else {
    OpenBaseAtEnd(BaseFile);
  }
}

void CloseAfterPlane() {
  if (!OnServer()) CloseBase(BaseFile);
}

}  // namespace Base
