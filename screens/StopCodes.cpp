/*
 * Chooses the number a stop prints for a failed storage operation. StopCodeOf answers 0 for
 * success, then goes by the errno if one was recorded, else by the cause. Whatever has no number
 * of its own ends as GeneralFailure.
 */
#include "screens/StopCodes.h"

#include <cerrno>

namespace Screens {

namespace {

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
    // A quota or a file size limit counts like a full disk: 101.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Code::DiskWrite;
    default:
      // EIO, EINTR, ETIMEDOUT, EEXIST and whatever else the host reports.
      return Code::GeneralFailure;
  }
}

std::uint16_t CodeForCause(Storage::Cause why) {
  using Storage::Cause;
  // With no default, a cause not listed here also leaves the switch and gets 162.
  switch (why) {
    case Cause::NotFound:
      return Code::FileNotFound;
    case Cause::Refused:
    case Cause::ForeignJournal:
      return Code::AccessDenied;
    case Cause::Damaged:
    case Cause::ReadFailed:
      return Code::DiskRead;
    case Cause::WriteFailed:
      return Code::DiskWrite;
    case Cause::NotOpen:
      return Code::FileNotOpen;
    case Cause::Unreachable:
      return Code::DriveNotReady;
    case Cause::None:  // not a failure; answered above
    case Cause::Interrupted:
    case Cause::Busy:
    case Cause::Exists:
    case Cause::Io:
      break;
  }
  return Code::GeneralFailure;
}

}  // namespace

std::uint16_t StopCodeOf(const Storage::Status& status) {
  if (!Storage::Failed(status)) return 0;
  // The errno wins: ENOENT with Cause::ReadFailed gives 2, not 100.
  return status.Error != 0 ? CodeForErrno(status.Error) : CodeForCause(status.Why);
}

}  // namespace Screens
