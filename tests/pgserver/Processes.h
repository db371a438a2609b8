#pragma once
// Programs the server fixtures run (openssl, pgbouncer, tools/hacluster),
// and the watchdog that tidies up after a test program killed before its
// end.
#include <sys/types.h>

#include <string>
#include <vector>

namespace TestServer {

// Whether the services run as nobody (the tests run as root).
bool AsServerUser();
// Hands the path to the server's user when the tests run as root.
bool GiveToServerUser(const std::string& path);

// Runs the program and waits; its standard output and error are appended to
// the log file. Returns its exit status, -1 when it did not end normally.
int RunProgram(const std::vector<std::string>& arguments, const std::string& logFile,
               bool asServerUser = false);
// The same, its standard output returned (error to the log); status in *status.
std::string ProgramOutput(const std::vector<std::string>& arguments, const std::string& logFile,
                          int* status);
// Starts the program as the server's user and does not wait; its output
// goes to the log file. The file-descriptor limit is raised to openFiles.
pid_t StartProgram(const std::vector<std::string>& arguments, const std::string& logFile,
                   long openFiles = 0);

// What runs a command of such a script as the server's user: words to put
// before it, none when the tests do not run as root.
std::string ServerUserInScript();
// A bash script that the watchdog runs when this test program has ended,
// however it ended; after a normal end it must find nothing to do.
void RunAtExit(const std::string& script);

// The last bytes of a file, for failure messages.
std::string FileTail(const std::string& path, std::size_t bytes = 3000);

}  // namespace TestServer
