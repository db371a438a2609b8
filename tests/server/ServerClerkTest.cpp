// A clerk's database role: every direct write refused, the desk's own two
// changes allowed through the base owner's functions, each row marked with
// who made it.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <string>

#include "Planes.h"
#include "TestServer.h"
#include "storage/PassengerEntry.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerBase.h"
#include "storage/server/ServerClerk.h"
#include "storage/server/ServerReporting.h"

namespace {

// An empty Value alone does not tell failure from a statement that gave no row. A refusal is read
// from Error, which stays empty when the statement ran.
struct Outcome {
  std::string Value;  // the first field, when it ran
  std::string Error;  // the server's message, when it failed
};

// Each call opens and closes its own connection, so a SET or an open transaction never carries
// over to the next call, and the role is the one the URI names. When sql holds several statements,
// PQexec gives back the last one's result, or the error of the one that failed.
Outcome Statement(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  Outcome outcome;
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    // The text belongs to the result, so it is copied out before PQclear. An SQL NULL reads as an
    // empty string here.
    if (PQntuples(result) > 0) outcome.Value = PQgetvalue(result, 0, 0);
  } else {
    outcome.Error = PQresultErrorMessage(result);
  }
  PQclear(result);
  PQfinish(connection);
  return outcome;
}

// Writes the bytes in PostgreSQL's hex form, two digits a byte: "AB" becomes '\x4142'::bytea.
// Since only hex digits stand between the quotes, a quote, a line feed or a zero byte in the input
// needs no escaping.
std::string Literal(std::string_view bytes) {
  std::string hex = "'\\x";
  for (const char c : bytes) {
    // A plain char may be signed: 0xff would then be -1 and the shift would index before the
    // digits. As an unsigned byte it gives 15 and 15, "ff".
    const auto byte = static_cast<std::uint8_t>(c);
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex + "'::bytea";
}

// Destination and departure are the same for every record. The refusal test relies on this when it
// looks for "Riga" and "07:05" in an entry's text.
Storage::RecordBytes Record(std::uint16_t number, std::uint16_t seats) {
  return Storage::EncodeRecord(Planes::Plane(
      {.Number = number, .Destination = "Riga", .Departure = {5, 7}, .Seat = seats}));
}

std::string RecordLiteral(std::uint16_t number, std::uint16_t seats) {
  return Literal(Planes::Bytes(Record(number, seats)));
}

// An entry for plane 100, the fixture's, as a desk writes it.
std::string EntryLiteral(std::string_view name = "Ann Lee") {
  return Literal(TestServer::DeskEntry(Record(100, 1), name));
}

// Gives each test a base of its own and two URIs to it: Owner sets up and checks, Clerk is the
// role under test.
class ClerkRole : public testing::Test {
 protected:
  void SetUp() override {
    Owner = TestServer::NewBase();
    for (const std::string& statement : Storage::Server::ReportingStatements())
      TestServer::Query(Owner, statement);
    for (const std::string& statement : Storage::Server::ClerkStatements())
      TestServer::Query(Owner, statement);
    // Roles belong to the whole server, not to one base, so an earlier test may have made this one
    // already. CREATE ROLE has no IF NOT EXISTS, hence the block that passes over a duplicate. The
    // role must exist before the grant that names it.
    TestServer::Query(Owner, "DO $$ BEGIN CREATE ROLE orvellan_clerk_test LOGIN;"
                             " EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    TestServer::Query(Owner, Storage::Server::GrantClerk("orvellan_clerk_test"));
    Clerk = TestServer::AsUser(Owner, "orvellan_clerk_test");
    // The first plane gets position 0, which is what the tests pass to orvellan_book. With a
    // single seat, one booking is enough to fill it.
    TestServer::Query(Owner, "SELECT orvellan_add_plane(" + RecordLiteral(100, 1) + ", NULL, NULL)");
  }
  std::string Owner;
  std::string Clerk;
};

TEST_F(ClerkRole, EveryDirectWriteIsRefused) {
  const std::string writes[] = {
      "UPDATE orvellan_plane SET record = set_byte(record, 33, 231)",
      "UPDATE orvellan_booking SET entry = '\\x00'",
      "INSERT INTO orvellan_booking (plane_number, entry) VALUES (100, '\\x00')",
      "INSERT INTO orvellan_plane (position, record) VALUES (7, " + RecordLiteral(7, 9) + ")",
      "UPDATE orvellan_base SET next_position = 0",
      "DELETE FROM orvellan_plane",
      "DELETE FROM orvellan_booking",
      "TRUNCATE orvellan_booking",
  };
  // Every write goes over a new connection, so one refusal cannot abort the next. The text is
  // compared too, because a write that failed for another reason, such as a bad record, would
  // prove nothing about rights.
  for (const std::string& write : writes)
    EXPECT_NE(Statement(Clerk, write).Error.find("permission denied"), std::string::npos) << write;
  EXPECT_EQ(Statement(Owner, "SELECT free_seats FROM orvellan_planes").Value, "1");
}

TEST_F(ClerkRole, TheDesksChangesGoThroughAndSayWhoMadeThem) {
  EXPECT_EQ(Statement(Clerk, "SELECT number FROM orvellan_plane").Value, "100");  // it reads
  // The value returned is the new plane's position: 1, after the fixture's plane at 0.
  const Outcome added =
      Statement(Clerk, "SELECT orvellan_add_plane(" + RecordLiteral(200, 5) + ", '\\x01', 1)");
  EXPECT_EQ(added.Error, "");
  EXPECT_EQ(added.Value, "1");
  // The function answers t when it took the seat and f when none was left. A full plane is an
  // answer, not an error.
  EXPECT_EQ(Statement(Clerk, "SELECT orvellan_book(0, " + EntryLiteral() + ", '\\x02', 2)").Value, "t");
  // None left:
  EXPECT_EQ(Statement(Clerk, "SELECT orvellan_book(0, " + EntryLiteral("Bo") + ", '\\x03', 3)").Value, "f");
  // The functions write with the owner's rights, so current_user inside them would be the owner.
  // The row has to name the role that logged in.
  EXPECT_EQ(Statement(Owner, "SELECT free_seats || ' ' || added_by FROM orvellan_planes WHERE number = 200")
                .Value,
            "5 orvellan_clerk_test");
  // The count of 1 shows that the booking answered with f stored nothing. min() is there because
  // booked_by beside count(*) needs an aggregate.
  EXPECT_EQ(Statement(Owner, "SELECT count(*) || ' ' || min(booked_by) FROM orvellan_booking").Value,
            "1 orvellan_clerk_test");
  EXPECT_EQ(Statement(Owner, "SELECT free_seats FROM orvellan_planes WHERE number = 100").Value, "0");
}

TEST_F(ClerkRole, ASearchPathOfTheClerksOwnCannotRedirectTheFunctions) {
  // A table of the caller's in front of the base's would be written instead
  // if the functions took the caller's search path.
  TestServer::Query(Owner, "CREATE SCHEMA IF NOT EXISTS clerk_trap AUTHORIZATION orvellan_clerk_test");
  // LIKE copies the columns, so a redirected insert would succeed here without an error. Only the
  // count in the public table at the end would show it.
  Statement(Clerk, "CREATE TABLE clerk_trap.orvellan_booking (LIKE public.orvellan_booking)");
  // The SET and the call travel in one string because Statement connects anew each time, and a
  // path set in a separate call would be lost.
  EXPECT_EQ(Statement(Clerk, "SET search_path = clerk_trap, public; SELECT orvellan_book(0, " +
                                 EntryLiteral() + ", NULL, NULL)")
                .Error,
            "");
  EXPECT_EQ(Statement(Owner, "SELECT count(*) FROM public.orvellan_booking").Value, "1");
}

// What a desk would never write is refused whole: nothing stored, no seat
// taken, and the reason said.
TEST_F(ClerkRole, TheBookingFunctionStoresOnlyAnEntryOfTheDesksOwnShape) {
  // Most of the refused entries are this valid one with one thing changed, so that a refusal can
  // be traced to that change.
  const std::string good = TestServer::DeskEntry(Record(100, 1));
  std::string lineFeedInName = good;
  lineFeedInName.insert(Storage::NameLabel.size() + 1, "\n");
  std::string otherPlane = good;
  // 17 is the length of "Plane number: 100". The destination and departure below are replaced by
  // text of equal length, so there only the value differs and not the size.
  otherPlane.replace(otherPlane.find("Plane number: 100"), 17, "Plane number: 9999");
  std::string otherDestination = good;
  otherDestination.replace(otherDestination.find("Riga"), 4, "Rome");
  std::string otherDeparture = good;
  otherDeparture.replace(otherDeparture.find("07:05"), 5, "07:06");
  const struct {
    const char* What;
    std::string Entry;
  } refused[] = {
      {"two entries in one", good + good},
      {"another plane's number", otherPlane},
      {"another destination", otherDestination},
      {"another departure", otherDeparture},
      {"a name longer than the line entry takes",
       TestServer::DeskEntry(Record(100, 1), std::string(127, 'n'))},
      {"an empty name", TestServer::DeskEntry(Record(100, 1), "")},
      {"a line feed in the name", lineFeedInName},
      {"a cut-off entry", good.substr(0, good.size() - 2)},
      {"no line of hyphens", good.substr(0, good.size() - Storage::SeparatorLength - 2)},
      {"a megabyte", std::string(1 << 20, 'x')},
  };
  for (const auto& entry : refused) {
    const Outcome booked =
        Statement(Clerk, "SELECT orvellan_book(0, " + Literal(entry.Entry) + ", NULL, NULL)");
    // The reason is checked as well as the failure, since a malformed literal or a missing right
    // would also fail.
    EXPECT_NE(booked.Error.find("the entry is not one a desk writes"), std::string::npos)
        << entry.What << ": " << booked.Error << booked.Value;
  }
  EXPECT_EQ(Statement(Owner, "SELECT count(*) FROM orvellan_booking").Value, "0");
  // This must come before the booking below, which takes the plane's only seat.
  EXPECT_EQ(Statement(Owner, "SELECT free_seats FROM orvellan_planes WHERE number = 100").Value, "1");
  // Tests the limit from its other side: 127 bytes were refused above, 126 are taken. The byte
  // 0xff never occurs in valid UTF-8, so this also shows that a name need not be UTF-8.
  const std::string longest = TestServer::DeskEntry(Record(100, 1), std::string(126, '\xff'));
  EXPECT_EQ(Statement(Clerk, "SELECT orvellan_book(0, " + Literal(longest) + ", NULL, NULL)").Value, "t");
}

// A clerk whose own transaction holds a plane's row after a booking and
// then waits is ended, and the desk waiting behind it books.
TEST_F(ClerkRole, ATransactionLeftOpenOnTheFunctionsIsEnded) {
  PGconn* holder = PQconnectdb(Clerk.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  // Without BEGIN the booking would commit at once and release the plane's row. Inside the
  // transaction the lock outlives the function call.
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* held =
      PQexec(holder, ("SELECT orvellan_book(0, " + EntryLiteral("Held") + ", NULL, NULL)").c_str());
  EXPECT_STREQ(PQgetvalue(held, 0, 0), "t");
  PQclear(held);
  const auto start = std::chrono::steady_clock::now();
  // Blocks on the row the holder has locked. When the holder's session ends, its booking is rolled
  // back and the one seat is free again, hence t; had the holder committed, the answer would be f.
  const Outcome desk = Statement(Clerk, "SELECT orvellan_book(0, " + EntryLiteral() + ", NULL, NULL)");
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(desk.Value, "t") << desk.Error;
  // The holder's idle time began before start was taken, so the desk may wait slightly less than
  // the full limit. One second is allowed for that.
  EXPECT_GE(waited, Storage::Server::HeldIdleSeconds - 1);
  EXPECT_LT(waited, Storage::Server::HeldIdleSeconds + 10);
  // libpq learns that the server has closed a connection only when it uses it, so a query is sent
  // before the status is read.
  PQclear(PQexec(holder, "SELECT 1"));
  EXPECT_EQ(PQstatus(holder), CONNECTION_BAD);
  PQfinish(holder);
  EXPECT_EQ(Statement(Owner, "SELECT count(*) FROM orvellan_booking").Value, "1");
}

// A base of an earlier schema version is used as it is, and grant brings
// it up to date.
TEST_F(ClerkRole, AnEarlierSchemaVersionIsServedAndGrantBringsItUpToDate) {
  // Only the version number is set back; the tables keep their present shape. Each grant restores
  // the current number before the next round lowers it again.
  for (const int version : {2, 1}) {
    TestServer::Query(Owner, "UPDATE orvellan_base SET schema_version = " + std::to_string(version));
    Storage::Server::ServerLink desk{Clerk};
    std::uint64_t count = 0;
    const Storage::Status counted = Storage::Server::ServerCount(desk, count);
    Storage::Server::DisconnectServer(desk);
    // Compares two truths: the count must fail for a version below the oldest one served, and must
    // succeed for the others.
    EXPECT_EQ(Storage::Failed(counted), version < Storage::Server::OldestServedSchemaVersion)
        << version << counted.Detail;
    Storage::Server::ServerLink owner{Owner};
    const Storage::Status granted = Storage::Server::ServerGrantClerk(owner, "orvellan_clerk_test");
    Storage::Server::DisconnectServer(owner);
    EXPECT_FALSE(Storage::Failed(granted)) << granted.Detail;
    EXPECT_EQ(TestServer::Query(Owner, "SELECT schema_version FROM orvellan_base"),
              std::to_string(Storage::Server::ServerSchemaVersion));
  }
}

// The base as version 1 left it: no reporting views, no record of who made
// a row.
void MakeVersionOne(const std::string& owner) {
  // The views go first, because PostgreSQL refuses to drop a column that a view still reads, as
  // orvellan_planes reads added_by.
  TestServer::Query(owner, "DROP VIEW orvellan_planes, orvellan_bookings;"
                           " ALTER TABLE orvellan_plane DROP COLUMN added_at, DROP COLUMN added_by;"
                           " ALTER TABLE orvellan_booking DROP COLUMN booked_by;"
                           " UPDATE orvellan_base SET schema_version = 1");
}

// Opens a link of its own for each call, so it can run on another thread beside a desk's link. The
// callback is a plain function pointer and cannot capture, which is why CountNotice counts in a
// global.
Storage::Status GrantAsOwner(const std::string& owner,
                             void (*waiting)(std::string_view, std::int64_t) = nullptr) {
  Storage::Server::ServerLink link{owner};
  link.Stop.Waiting = waiting;
  const Storage::Status granted = Storage::Server::ServerGrantClerk(link, "orvellan_clerk_test");
  Storage::Server::DisconnectServer(link);
  return granted;
}

// Desks book without a stop while grant runs again and again, once on a
// base of version 1 whose tables it changes.
TEST_F(ClerkRole, GrantWhileDesksBookStopsNoDesk) {
  constexpr int Desks = 6;
  // The fixture's plane holds position 0, so planes 1 to 3 land on positions 1 to 3 and number
  // equals position in the desks' loop.
  for (std::uint16_t number = 1; number <= 3; ++number)
    TestServer::Query(Owner, "SELECT orvellan_add_plane(" + RecordLiteral(number, 60000) + ", NULL, NULL)");
  std::atomic<bool> done{false};
  // Each thread writes only its own element, and the elements are read after the join, so no lock
  // is needed. Only done is shared while the desks run.
  std::vector<std::string> failures(Desks);
  std::vector<int> booked(Desks, 0);
  std::vector<std::thread> desks;
  for (int desk = 0; desk < Desks; ++desk)
    desks.emplace_back([&, desk] {
      Storage::Server::ServerLink link{Clerk};
      for (int i = 0; !done && failures[desk].empty() && i < 100000; ++i) {
        // Desks start on different planes and move round all three: desk 0 takes 1, 2, 3, 1 and
        // desk 1 takes 2, 3, 1, 2. They thus meet on the same rows while a grant runs.
        const auto position = static_cast<std::int64_t>(1 + (desk + i) % 3);
        Storage::Booking booking = Storage::Booking::SoldOut;
        const Storage::Status status = Storage::Server::ServerBook(
            link, position, TestServer::DeskEntry(Record(static_cast<std::uint16_t>(position), 1)), booking);
        if (Storage::Failed(status)) failures[desk] = status.Detail;
        else ++booked[desk];
      }
      Storage::Server::DisconnectServer(link);
    });
  for (int grant = 0; grant < 12; ++grant) {
    // Grants 0 to 5 find a base already up to date, grant 6 has to change the tables, and 7 to 11
    // repeat on the result.
    if (grant == 6) MakeVersionOne(Owner);
    const Storage::Status granted = GrantAsOwner(Owner);
    EXPECT_FALSE(Storage::Failed(granted)) << grant << ": " << granted.Detail;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // pacing the grants, not a wait for a state
  }
  done = true;
  for (std::thread& desk : desks) desk.join();
  for (int desk = 0; desk < Desks; ++desk) {
    EXPECT_EQ(failures[desk], "") << "desk " << desk;
    // A desk that never booked would have no failure either, so the check above would pass without
    // showing anything.
    EXPECT_GT(booked[desk], 0) << "desk " << desk;
  }
  EXPECT_EQ(TestServer::Query(Owner, "SELECT schema_version FROM orvellan_base"),
            std::to_string(Storage::Server::ServerSchemaVersion));
  // The two counts are separate queries and agree only because the desks have been joined and
  // nothing books between them.
  EXPECT_EQ(TestServer::Query(Owner, "SELECT count(*) FROM orvellan_bookings"),
            TestServer::Query(Owner, "SELECT count(*) FROM orvellan_booking"));
}

// Raised on the grant's thread and read in the booking loop, hence atomic.
std::atomic<int> GrantNotices{0};
void CountNotice(std::string_view what, std::int64_t) {
  if (what == "the sessions using the base's tables") ++GrantNotices;
}

// A grant that must wait for a report's transaction (on a view it makes
// again) says so and lets the desks book meanwhile; once the report ends,
// it is done.
TEST_F(ClerkRole, AGrantThatMustWaitSaysSoAndHoldsNoBookingUp) {
  TestServer::Query(Owner, "UPDATE orvellan_base SET schema_version = 2");
  TestServer::Query(Owner, "SELECT orvellan_add_plane(" + RecordLiteral(1, 100) + ", NULL, NULL)");
  PGconn* report = PQconnectdb(Owner.c_str());
  ASSERT_EQ(PQstatus(report), CONNECTION_OK);
  PQclear(PQexec(report, "BEGIN"));
  // The SELECT's lock on the view lasts until the transaction ends, not just until the rows are
  // read. Replacing or dropping the view needs an exclusive lock, so the grant has to wait.
  PQclear(PQexec(report, "SELECT count(*) FROM orvellan_planes"));
  GrantNotices = 0;
  Storage::Status granted;
  // The thread writes granted, which may be read only after the join.
  std::thread grant([&] { granted = GrantAsOwner(Owner, CountNotice); });
  Storage::Server::ServerLink desk{Clerk};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  double longest = 0;
  // Books until the grant has told of its wait twice, with 20 seconds as the limit so that a
  // silent grant fails the test instead of hanging it.
  while (GrantNotices < 2 && std::chrono::steady_clock::now() < end) {
    const auto start = std::chrono::steady_clock::now();
    Storage::Booking booking = Storage::Booking::SoldOut;
    const Storage::Status status =
        Storage::Server::ServerBook(desk, 1, TestServer::DeskEntry(Record(1, 1)), booking);
    ASSERT_FALSE(Storage::Failed(status)) << status.Detail;
    longest =
        std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Storage::Server::DisconnectServer(desk);
  EXPECT_GE(GrantNotices, 2);
  // In PostgreSQL a waiting request for an exclusive lock also holds back later requests on the
  // same table. The slowest booking shows whether the grant's wait was passed on to the desks.
  EXPECT_LT(longest, 3.0);
  // The report must end before the join, or the join would wait for a grant that is itself waiting
  // for the report.
  PQclear(PQexec(report, "COMMIT"));
  PQfinish(report);
  grant.join();
  EXPECT_FALSE(Storage::Failed(granted)) << granted.Detail;
  EXPECT_EQ(TestServer::Query(Owner, "SELECT schema_version FROM orvellan_base"),
            std::to_string(Storage::Server::ServerSchemaVersion));
}

}  // namespace
