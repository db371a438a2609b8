/*
 * Checks two mappings around storage's Status: from a status to the stop code a clerk is shown,
 * and from an errno to the cause kept in the status. SystemFailure fills in both the errno and the
 * cause, Failure is given a cause alone, and StopCodeOf lets the errno decide when there is one.
 * Both tests are tables walked by a loop, so a new code or errno needs a new row.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "screens/StopCodes.h"
#include "storage/Status.h"
#include "storage/SystemFailure.h"

namespace {

using Storage::Cause;

// The number a clerk has always seen for each failure: a system call's by
// its errno, whatever cause it names; anything else by its cause.
TEST(StopCodes, TheNumberComesFromTheErrnoElseFromTheCause) {
  struct Case {
    Storage::Status Status;
    std::uint16_t Code;
  };
  // The errno wins even where its cause has a code of its own: EROFS names Refused, which alone
  // gives 5, yet the code is 150; ENOSPC names Io, which alone gives 162, yet the code is 101.
  const Case cases[] = {
      {Storage::Done(), 0},
      {Storage::SystemFailure("f", ENOENT), 2},
      {Storage::SystemFailure("f", ENOTDIR), 3},
      {Storage::SystemFailure("f", ELOOP), 3},
      {Storage::SystemFailure("f", EMFILE), 4},
      {Storage::SystemFailure("f", EACCES), 5},
      {Storage::SystemFailure("f", EISDIR), 5},
      {Storage::SystemFailure("f", ENOSPC), 101},
      {Storage::SystemFailure("f", EROFS), 150},
      {Storage::SystemFailure("f", ENODEV), 151},
      {Storage::SystemFailure("f", EIO), 162},
      {Storage::SystemFailure("f", ETIMEDOUT), 162},
      {Storage::SystemFailure("f", EEXIST), 162},
      {Storage::Failure(Cause::NotFound), 2},
      {Storage::Failure(Cause::Refused), 5},
      {Storage::Failure(Cause::ForeignJournal), 5},
      {Storage::Failure(Cause::Damaged), 100},
      {Storage::Failure(Cause::ReadFailed), 100},
      {Storage::Failure(Cause::WriteFailed), 101},
      {Storage::Failure(Cause::NotOpen), 103},
      {Storage::Failure(Cause::Unreachable), 152},
      {Storage::Failure(Cause::Exists), 162},
      {Storage::Failure(Cause::Busy), 162},
      {Storage::Failure(Cause::Io), 162},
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
    const Storage::Status status = Storage::SystemFailure("vorla.dat", error);
    EXPECT_EQ(status.Why, why) << error;
    // Errnos can share a cause, as EACCES and EROFS share Refused, so the errno must survive in
    // the status for the stop code to tell them apart.
    EXPECT_EQ(status.Error, error);
  }
}

}  // namespace
