#pragma once
// A line that explains a pending stop (a server's own message), written to
// standard error once the terminal is back in its own mode.
#include <string>
#include <string_view>

namespace Runtime {

void SetStopDetail(std::string_view detail);
// Returns the detail and clears it.
std::string TakeStopDetail();

}  // namespace Runtime
