#pragma once
// What a clerk's database role may do: exactly what a desk does. Reading the
// planes and the log, adding a plane and booking a seat; the two changes go
// through functions that run as the base's owner, so the role itself may
// insert, update or delete nothing.
#include <cstddef>
#include <string>
#include <vector>

namespace Storage::Server {

constexpr const char* ClerkRole = "orvellan_clerk";

// What a session that called the clerks' functions is held to for the rest
// of its transaction: it is ended after this long idle in it, and gives up
// a wait for a lock after this long.
constexpr int HeldIdleSeconds = 5;
constexpr int LockWaitSeconds = 60;

// The functions and the clerks' role with its grants, for the base's owner
// to run after the tables exist; each may run again on a base that has them.
std::vector<std::string> ClerkStatements();

// Makes a role a clerk of this base.
std::string GrantClerk(const std::string& role);

}  // namespace Storage::Server
