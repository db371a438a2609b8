/*
 * Sorts errno values into the coarser causes callers choose by; an unlisted value becomes Io, told
 * apart only by the errno ErrorFailure keeps.
 */
#include "storage/Status.h"

#include <cerrno>

namespace Storage {

Cause CauseOfError(int error) {
  switch (error) {
    // Failed() takes None as success, so ErrorFailure(0, ...) is no failure.
    case 0:
      return Cause::None;
    case ENOENT:
    case ENOTDIR:
      return Cause::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:  // a link not followed
      return Cause::Refused;
    case ENXIO:
    case ENODEV:
      return Cause::Unreachable;
    case EINTR:
      return Cause::Interrupted;
    case ETIMEDOUT:
    case EAGAIN:
    case EBUSY:
      return Cause::Busy;
    case EEXIST:
      return Cause::Exists;
    default:
      return Cause::Io;
  }
}

}  // namespace Storage
