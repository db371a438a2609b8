#include "storage/SystemFailure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Storage {

std::string ShownName(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    if (c == '\n') shown += "\\x0a";
    else if (c == '\r') shown += "\\x0d";
    else shown += c;
  }
  return shown;
}

std::string SystemMessage(std::string_view name, int error) {
  std::string text = ShownName(name);
  text += ": ";
  text += std::strerror(error);
  return text;
}

std::string NotRegularMessage(std::string_view name, mode_t mode) {
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "not a file";
  return ShownName(name) + ": " + kind + ", not a regular file";
}

Status SystemFailure(std::string_view name, int error) {
  // A wait for another program's lock reached its limit.
  if (error == ETIMEDOUT)
    return ErrorFailure(error, ShownName(name) + ": gave up waiting for another program using it");
  // EINTR: a lock's wait ended by the break, SIGTERM or a hang-up; the
  // cause says so, and the program ends as the signal asks.
  return ErrorFailure(error, SystemMessage(name, error));
}

}  // namespace Storage
