#include <gtest/gtest.h>

#include <cerrno>

#include "screens/StopCodes.h"
#include "storage/Status.h"
#include "storage/SystemFailure.h"

namespace {

using Base::Cause;

// The number a clerk has always seen for each failure: a system call's by
// its errno, whatever cause it names; anything else by its cause.
TEST(StopCodes, TheNumberComesFromTheErrnoElseFromTheCause) {
  struct Case {
    Base::Status Status;
    std::uint16_t Code;
  };
  const Case cases[] = {
      {Base::Done(), 0},
      {Base::SystemFailure("f", ENOENT), 2},
      {Base::SystemFailure("f", ENOTDIR), 3},
      {Base::SystemFailure("f", ELOOP), 3},
      {Base::SystemFailure("f", EMFILE), 4},
      {Base::SystemFailure("f", EACCES), 5},
      {Base::SystemFailure("f", EISDIR), 5},
      {Base::SystemFailure("f", ENOSPC), 101},
      {Base::SystemFailure("f", EROFS), 150},
      {Base::SystemFailure("f", ENODEV), 151},
      {Base::SystemFailure("f", EIO), 162},
      {Base::SystemFailure("f", ETIMEDOUT), 162},
      {Base::SystemFailure("f", EEXIST), 162},
      {Base::Failure(Cause::NotFound), 2},
      {Base::Failure(Cause::Refused), 5},
      {Base::Failure(Cause::ForeignJournal), 5},
      {Base::Failure(Cause::Damaged), 100},
      {Base::Failure(Cause::ReadFailed), 100},
      {Base::Failure(Cause::WriteFailed), 101},
      {Base::Failure(Cause::NotOpen), 103},
      {Base::Failure(Cause::Unreachable), 152},
      {Base::Failure(Cause::Exists), 162},
      {Base::Failure(Cause::Busy), 162},
      {Base::Failure(Cause::Io), 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cause " << static_cast<int>(c.Status.Why) << ", errno "
                                    << c.Status.Error);
    EXPECT_EQ(Screens::StopCodeOf(c.Status), c.Code);
  }
}

// What storage's own decisions read: the cause a failed call names.
TEST(StopCodes, AnErrnoNamesItsCause) {
  const std::pair<int, Cause> cases[] = {
      {ENOENT, Cause::NotFound},   {EACCES, Cause::Refused},    {EROFS, Cause::Refused},
      {ENXIO, Cause::Unreachable}, {EINTR, Cause::Interrupted}, {ETIMEDOUT, Cause::Busy},
      {EEXIST, Cause::Exists},     {EIO, Cause::Io},            {ENOSPC, Cause::Io},
  };
  for (const auto& [error, why] : cases) {
    const Base::Status status = Base::SystemFailure("vorla.dat", error);
    EXPECT_EQ(status.Why, why) << error;
    EXPECT_EQ(status.Error, error);
  }
}

}  // namespace
