#pragma once
// What a clerk's database role may do: exactly what a desk does. Reading the
// planes and the log, adding a plane and booking a seat; the two changes go
// through functions that run as the base's owner, so the role itself may
// insert, update or delete nothing.
#include <string>
#include <vector>

namespace Base {

constexpr const char* ClerkRole = "orvellan_clerk";

// The desk's two changes as statements on those functions: the plane at the
// next position ($1 the record, $2 the request token; gives the position),
// and one seat taken with the entry stored ($1 the position, $2 the entry,
// $3 the token; gives true when a seat was free).
constexpr const char* AddPlaneCall = "SELECT orvellan_add_plane($1, $2)";
constexpr const char* BookCall = "SELECT orvellan_book($1, $2, $3)";

// The functions and the clerks' role with its grants, for the base's owner
// to run after the tables exist; each may run again on a base that has them.
std::vector<std::string> ClerkStatements();

// Makes a role a clerk of this base.
std::string GrantClerk(const std::string& role);

}  // namespace Base
