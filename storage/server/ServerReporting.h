#pragma once
// Views of the server-held base for people with SQL tools: the planes and
// the bookings as readable columns, decoded from the bytes the desk keeps,
// and a role that may read those views and nothing else.
#include <string>
#include <vector>

namespace Storage::Server {

constexpr const char* ReaderRole = "orvellan_reader";

// The statements that make (or make again) the decoding function, the two
// views and the reading role, and grant it the views: run by the base's
// owner, after the tables exist, in one transaction. Each can be run again
// on a base that has them.
std::vector<std::string> ReportingStatements();

// Makes the role unless it exists; a user who may not make roles gets a
// notice instead (an administrator makes it, and init or grant run again
// give it its rights).
std::string MakeRole(const std::string& role);
// The statement run only where the role exists, with %I in it standing for
// the schema the tables are in.
std::string ForRole(const std::string& role, const std::string& statement);

// The text of a code page 866 byte string as the desk shows it (byte 0 as
// U+2400, control bytes as their glyphs), the line ends of a log entry kept:
// the same mapping the SQL function applies, for tests and exports alike.
std::string ReportedText(std::string_view bytes);

}  // namespace Storage::Server
