#pragma once
// A write carrying a token, and a load's commit, whose answer was lost:
// settled by the token, as ServerRetry.h's state machine says. Within
// storage/server alone.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/server/ServerLibpq.h"
#include "storage/server/ServerStatements.h"

namespace Storage::Server {

// The advisory lock key of a write's token.
std::int64_t TokenValue(const std::string& token);
Param TokenKey(const std::string& token);
// A write tried once, then settled by its token after a lost answer.
Storage::Status RunOnce(ServerLink& link, Result& result, const Sql::Statement& once,
                     const Sql::Statement& write, const std::vector<Param>& params,
                     const Sql::Statement& done, const std::string& token, bool& already);
// The commit of a load carrying token, its answer proven or its outcome
// looked for.
Storage::Status SettleLoad(ServerLink& link, Storage::Status committed, const std::string& token);
Storage::Status LockLoadToken(ServerLink& link, const std::string& token);

}  // namespace Storage::Server
