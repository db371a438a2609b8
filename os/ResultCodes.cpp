/*
 * Turns an errno into one of the program's result codes with a single switch; it keeps no state,
 * and several errnos can share one code.
 */
#include "os/ResultCodes.h"

#include <cerrno>

namespace Runtime {

std::uint16_t CodeForErrno(int error) {
  switch (error) {
    case ENOENT:
      return Code::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return Code::PathNotFound;
    case EMFILE:
    case ENFILE:
      return Code::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return Code::AccessDenied;
    case EROFS:
      return Code::WriteProtected;
    case ENXIO:
    case ENODEV:
      return Code::NoSuchDevice;
    // A spent quota or a file past its size limit ends as a failed disk write, just as a full disk
    // does.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Code::DiskWrite;
    default:
      // EIO and whatever the host reports beyond the cases above.
      return Code::GeneralFailure;
  }
}

}  // namespace Runtime
