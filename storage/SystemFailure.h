#pragma once
// A failed system call on a named file as a Status: the stop's code for the
// errno and the line for standard error, "vorla.dat: No such file or
// directory".
#include <string_view>

#include "storage/Status.h"

namespace Base {

Status SystemFailure(std::string_view name, int error);
// The same line without a Status: "name: reason".
std::string SystemMessage(std::string_view name, int error);

}  // namespace Base
