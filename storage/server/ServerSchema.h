#pragma once
// The base's schema on the server: its version checked once per
// connection, the counter row read, the tables made, a clerk granted.
// Within storage/server alone.
#include <cstdint>

#include "storage/server/ServerLibpq.h"
#include "storage/server/ServerStatements.h"

namespace Storage::Server {

// The count of the one counter row, checked against where the planes end.
Storage::Status TrueCount(const Result& result, std::uint64_t& count);
// Connected, the schema checked, waited for as a connection is.
Storage::Status Ready(ServerLink& link);
// Ready, then the transaction begun.
Storage::Status Begin(ServerLink& link, const Sql::Statement& begin);

}  // namespace Storage::Server
