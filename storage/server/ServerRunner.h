#pragma once
// One statement sent and its answer awaited, with the stop and a bound on
// silence; the hot statements prepared once per connection, sent whole
// through a pooler that cannot keep them; a read tried again after a lost
// connection or a "not now". Within storage/server alone.
#include <vector>

#include "storage/server/ServerLibpq.h"
#include "storage/server/ServerStatements.h"

namespace Storage::Server {

// Rolls back the transaction under way without waiting for the answer.
void Abandon(ServerLink& link);
// One statement with its parameters, binary results.
Storage::Status Run(ServerLink& link, Result& result, const Sql::Statement& statement,
                 const std::vector<Param>& params, Work work);
Storage::Status RunAlone(ServerLink& link, const Sql::Statement& statement, Work work);
// A read outside a transaction, made once more inside one of the desk's own
// when another session's settings on a pooler's connection failed it.
Storage::Status ReadAlone(ServerLink& link, Result& result, const Sql::Statement& statement,
                       const std::vector<Param>& params);
// A transaction begun on a link that is open, and its commit.
Storage::Status BeginOpen(ServerLink& link, const Sql::Statement& begin);
Storage::Status Commit(ServerLink& link, Work work);

}  // namespace Storage::Server
