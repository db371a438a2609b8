#pragma once
// Connecting: one host after another each within its connect_timeout, the
// desk's TCP settings, the wait for a server that is down or says "not
// now", a refusal final at once. Within storage/server alone.
#include "storage/server/ServerBase.h"

namespace Storage::Server {

// The connection closed and everything that belonged to it forgotten.
void Drop(ServerLink& link);
// Connects, trying again within the operation's wait while the server
// cannot be reached.
Storage::Status Connect(ServerLink& link);
// The link's connection if it still stands, else Connect.
Storage::Status Open(ServerLink& link);

}  // namespace Storage::Server
