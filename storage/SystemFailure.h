#pragma once
// A failed system call on a named file as a Status: the cause and the errno,
// and the line for standard error, "vorla.dat: No such file or directory".
#include <sys/types.h>

#include <string_view>

#include "storage/Status.h"

namespace Storage {

// A file's name as messages show it: a line end in it is written \x0a (or
// \x0d), since a message's lines are split there and a name could forge a
// line of its own; the other control bytes are made visible where the
// message is shown.
std::string ShownName(std::string_view name);

Status SystemFailure(std::string_view name, int error);
// The same line without a Status: "name: reason".
std::string SystemMessage(std::string_view name, int error);
// A file named where a regular file must be, by the kind its mode says:
// "name: a FIFO, not a regular file".
std::string NotRegularMessage(std::string_view name, mode_t mode);

}  // namespace Storage
