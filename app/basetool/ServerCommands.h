#pragma once
// The commands on a base held by a database server (BASE a postgresql:// or
// postgres:// URI), and copy between any two homes; each returns the exit
// status.
#include <string>
#include <string_view>

#include "app/basetool/BaseAppend.h"
#include "app/basetool/BaseCheck.h"
#include "app/basetool/Commands.h"

namespace BaseTool {

int RunServerInit(const std::string& uri);
int RunServerCheck(const std::string& uri);
int RunServerRepair(const std::string& uri);
int RunServerExport(const std::string& uri, Format format);
int RunServerBookings(const std::string& uri, Format format);
// import's append, on the server: one transaction.
AppendOutcome AppendToServer(const std::string& uri, std::string_view records);
// The whole base and its passenger log (a file base's is the vorla.txt
// beside it), all or none, into a destination without planes or bookings.
int RunCopy(const std::string& source, const std::string& destination);

// import's look at the numbers already there (into numbers, when wanted),
// and the count; false after reporting a failure.
bool ReadServerNumbers(const std::string& uri, bool wanted, NumberTable& numbers,
                       std::uint64_t& records);

// The log's bytes as one row per booking; name is used in messages.
int ListBookings(const std::string& name, std::string_view file, Format format);

}  // namespace BaseTool
