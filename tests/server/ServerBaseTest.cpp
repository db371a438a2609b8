// The base on a real database server: records kept byte for byte, lookups,
// the booking step, whole-base loads and reads, and the failure codes.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Planes.h"
#include "ScratchFiles.h"
#include "TestServer.h"
#include "storage/Home.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerClerk.h"
#include "storage/server/ServerBase.h"
#include "storage/server/ServerHome.h"
#include "storage/server/ServerStatements.h"

namespace {

using Storage::RecordBytes;

RecordBytes Record(std::uint16_t number, std::uint16_t seat, std::uint8_t fill = 0) {
  RecordBytes bytes =
      Storage::EncodeRecord(Planes::Plane({.Number = number, .Destination = "Oslo", .Seat = seat}));
  // Bytes after the destination text, and a length byte above 20, as a base
  // written elsewhere may hold: they must come back as they went.
  if (fill != 0) {
    bytes[Storage::DestinationOffset] = 0xFF;
    for (std::size_t i = 7; i < 23; ++i) bytes[i] = fill;
  }
  return bytes;
}

std::uint16_t SeatOf(const RecordBytes& bytes) {
  return static_cast<std::uint16_t>(bytes[Storage::SeatOffset] | bytes[Storage::SeatOffset + 1] << 8);
}

std::string Joined(const std::vector<RecordBytes>& records) {
  std::string bytes;
  for (const RecordBytes& record : records)
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
  return bytes;
}

std::vector<RecordBytes> ReadAll(Storage::Server::ServerLink& link) {
  std::vector<RecordBytes> all;
  for (;;) {
    std::vector<RecordBytes> piece;
    const Storage::Status read = Storage::Server::ServerRead(link, all.size(), 1000, piece);
    EXPECT_FALSE(Storage::Failed(read)) << read.Detail;
    all.insert(all.end(), piece.begin(), piece.end());
    if (piece.size() < 1000 || Storage::Failed(read)) return all;
  }
}

std::string WholeLog(Storage::Server::ServerLink& link) {
  std::string log;
  Storage::LogCursor cursor;
  for (;;) {
    std::string piece;
    const Storage::Status read = Storage::Server::ServerReadLog(link, cursor, piece);
    EXPECT_FALSE(Storage::Failed(read)) << read.Detail;
    if (piece.empty() || Storage::Failed(read)) return log;
    log += piece;
  }
}

RecordBytes RecordAt(Storage::Server::ServerLink& link, std::uint64_t position) {
  std::vector<RecordBytes> one;
  const Storage::Status read = Storage::Server::ServerRead(link, position, 1, one);
  EXPECT_FALSE(Storage::Failed(read)) << read.Detail;
  return one.empty() ? RecordBytes{} : one.front();
}

Storage::Booking BookOn(Storage::Server::ServerLink& link, std::int64_t position, std::string_view entry) {
  Storage::Booking booking = Storage::Booking::SoldOut;
  const Storage::Status booked = Storage::Server::ServerBook(link, position, entry, booking);
  EXPECT_FALSE(Storage::Failed(booked)) << booked.Detail;
  return booking;
}

class ServerBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    Uri = TestServer::NewBase();
    Link.Uri = Uri;
  }
  void TearDown() override { Storage::Server::DisconnectServer(Link); }
  void Add(const RecordBytes& bytes) {
    const Storage::Status added = Storage::Server::ServerAppend(Link, bytes);
    ASSERT_FALSE(Storage::Failed(added)) << added.Detail;
  }
  std::int64_t Find(std::uint16_t number) {
    Storage::FoundPlane found;
    const Storage::Status status = Storage::Server::ServerFind(Link, number, found);
    EXPECT_FALSE(Storage::Failed(status)) << status.Detail;
    return found.Index;
  }
  std::uint64_t Count() {
    std::uint64_t count = 0;
    const Storage::Status status = Storage::Server::ServerCount(Link, count);
    EXPECT_FALSE(Storage::Failed(status)) << status.Detail;
    return count;
  }
  std::string Uri;
  Storage::Server::ServerLink Link;
};

TEST_F(ServerBaseTest, RecordsComeBackInOrderByteForByte) {
  const std::vector<RecordBytes> records = {Record(7, 3, 0xA5), Record(9, 1), Record(7, 5)};
  for (const RecordBytes& record : records) Add(record);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(ReadAll(Link), records);
  EXPECT_EQ(RecordAt(Link, 1), records[1]);
  // The first plane of a number, as the file's scan finds it, with its record.
  Storage::FoundPlane found;
  EXPECT_FALSE(Storage::Failed(Storage::Server::ServerFind(Link, 7, found)));
  EXPECT_EQ(found.Index, 0);
  EXPECT_EQ(found.Record, records[0]);
  EXPECT_EQ(Find(9), 1);
  EXPECT_EQ(Find(8), -1);
  // The lookup goes through the number's index.
  const std::string plan = TestServer::Query(
      Uri,
      "EXPLAIN (FORMAT JSON) SELECT position FROM orvellan_plane WHERE number = 7 ORDER BY position LIMIT 1");
  EXPECT_NE(plan.find("orvellan_plane_number"), std::string::npos) << plan;
  std::vector<RecordBytes> none;
  EXPECT_FALSE(Storage::Failed(Storage::Server::ServerRead(Link, 3, 10, none)));
  EXPECT_TRUE(none.empty());
}

TEST_F(ServerBaseTest, BookingLowersTheSeatsAndStoresTheEntryTogether) {
  Add(Record(1, 256, 0x5A));
  Add(Record(2, 0));
  const RecordBytes before = RecordAt(Link, 0);
  const std::string entry = TestServer::DeskEntry(before);
  EXPECT_EQ(BookOn(Link, 0, entry), Storage::Booking::Booked);
  RecordBytes expected = before;
  Storage::PutSeat(expected, 255);  // a borrow across the two seat bytes
  EXPECT_EQ(RecordAt(Link, 0), expected);

  EXPECT_EQ(BookOn(Link, 1, TestServer::DeskEntry(Record(2, 0))), Storage::Booking::SoldOut);
  EXPECT_EQ(SeatOf(RecordAt(Link, 1)), 0);
  EXPECT_EQ(WholeLog(Link), entry);
  EXPECT_EQ(TestServer::Query(Uri, "SELECT plane_number FROM orvellan_booking"), "1");
  EXPECT_EQ(TestServer::Query(Uri, "SELECT booked_at IS NOT NULL FROM orvellan_booking"), "t");
}

// The statements read the number and the seats where the record's layout
// puts them.
TEST(ServerStatements, FollowTheRecordLayout) {
  EXPECT_NE(Storage::Server::Sql::SchemaStatements[2].Sql.find("length(record) = " +
                                                               std::to_string(Storage::RecordSize)),
            std::string::npos);
  EXPECT_NE(Storage::Server::Sql::SchemaStatements[2].Sql.find(
                "get_byte(record, " + std::to_string(Storage::NumberOffset) + ") + 256 * get_byte(record, " +
                std::to_string(Storage::NumberOffset + 1) + ")"),
            std::string::npos);
  // The booking's function lowers the seats where the layout keeps them.
  std::string clerk;
  for (const std::string& statement : Storage::Server::ClerkStatements()) clerk += statement;
  EXPECT_NE(clerk.find("get_byte(record, " + std::to_string(Storage::SeatOffset) +
                       ") + 256 * get_byte(record, " + std::to_string(Storage::SeatOffset + 1) + ")"),
            std::string::npos);
}

TEST_F(ServerBaseTest, LoadAndReadKeepEveryByteAndRefuseAFullBase) {
  std::vector<RecordBytes> records;
  for (std::uint16_t i = 0; i < 25000; ++i) records.push_back(Record(i, i, i % 2 ? 0x33 : 0));
  // Two whole entries, then a piece of one and the end-of-file mark, handed
  // over in pieces that cut entries and line ends.
  const std::string log =
      "Name: A\r\nPassport number: 1\r\nPlane number: 7\r\nDestination: X\r\nDeparture: 1:00\r\n"
      "Seat: 1\r\n------------------------------------\r\n"
      "Name: B\r\nPassport number: 2\r\nPlane number: 65535\r\nDestination: Y\r\nDeparture: 2:00\r\n"
      "Seat: 2\r\n------------------------------------\r\nName: C\r\n\x1a";
  Storage::Server::ServerHome home = Storage::Server::OpenServerHome(Uri, {});
  Storage::LoadReport report;
  ASSERT_FALSE(Storage::Failed(Storage::BeginLoad(home, Storage::LoadKind::IntoEmpty, report)));
  ASSERT_FALSE(report.NotEmpty);
  const std::string bytes = Joined(records);
  for (std::size_t at = 0; at < bytes.size(); at += 35 * 7000)
    ASSERT_FALSE(Storage::Failed(Storage::LoadRecords(home, std::string_view(bytes).substr(at, 35 * 7000))));
  for (std::size_t at = 0; at < log.size(); at += 33)
    ASSERT_FALSE(Storage::Failed(Storage::LoadLog(home, std::string_view(log).substr(at, 33))));
  const Storage::Status finished = Storage::FinishLoad(home);
  ASSERT_FALSE(Storage::Failed(finished)) << finished.Detail;
  EXPECT_EQ(TestServer::Query(Uri, "SELECT string_agg(coalesce(plane_number::text, '-'), ',' ORDER BY id)"
                                   " FROM orvellan_booking"),
            "7,65535,-");

  ASSERT_FALSE(Storage::Failed(Storage::BeginSnapshot(home)));
  std::vector<RecordBytes> back;
  for (;;) {
    std::vector<RecordBytes> piece;
    ASSERT_FALSE(Storage::Failed(Storage::ReadRecords(home, back.size(), 4096, piece)));
    back.insert(back.end(), piece.begin(), piece.end());
    if (piece.size() < 4096) break;
  }
  std::string logBack;
  Storage::LogCursor cursor;
  for (std::string piece = "x"; !piece.empty();) {
    ASSERT_FALSE(Storage::Failed(Storage::ReadLog(home, cursor, piece)));
    logBack += piece;
  }
  Storage::EndSnapshot(home);
  EXPECT_EQ(back == records, true);
  EXPECT_EQ(logBack, log);
  // Adding goes on after the loaded planes.
  Add(Record(40000, 1));
  EXPECT_EQ(Find(40000), 25000);

  const Storage::Status full = Storage::BeginLoad(home, Storage::LoadKind::IntoEmpty, report);
  EXPECT_TRUE(report.NotEmpty);
  EXPECT_NE(full.Detail.find("holds planes or bookings already"), std::string::npos) << full.Detail;
  EXPECT_EQ(Count(), 25001u);
  // Appending many at once goes after them, in order.
  ASSERT_FALSE(Storage::Failed(Storage::BeginLoad(home, Storage::LoadKind::Append, report)));
  EXPECT_EQ(report.RecordsBefore, 25001u);
  ASSERT_FALSE(Storage::Failed(Storage::LoadRecords(home, Joined({Record(41000, 1), Record(42000, 1)}))));
  ASSERT_FALSE(Storage::Failed(Storage::FinishLoad(home)));
  EXPECT_EQ(Find(42000), 25002);
  EXPECT_EQ(Count(), 25003u);
  // An abandoned load leaves nothing.
  ASSERT_FALSE(Storage::Failed(Storage::BeginLoad(home, Storage::LoadKind::Append, report)));
  ASSERT_FALSE(Storage::Failed(Storage::LoadRecords(home, Joined({Record(43000, 1)}))));
  Storage::AbandonLoad(home);
  EXPECT_EQ(Count(), 25003u);
  EXPECT_EQ(Find(43000), -1);
  Storage::CloseHome(home);
}

// A base changed by hand: every read still ends, and the message says what
// is wrong.
TEST_F(ServerBaseTest, ABaseThatLiesIsReadToAnEndAndNamed) {
  for (std::uint16_t n = 1; n <= 3; ++n) Add(Record(n, 1));
  TestServer::Query(Uri, "UPDATE orvellan_plane SET position = 1000000 WHERE position = 1");
  std::vector<RecordBytes> records;
  const Storage::Status gap = Storage::Server::ServerRead(Link, 0, 64, records);
  EXPECT_EQ(gap.Why, Storage::Cause::Damaged);
  EXPECT_NE(gap.Detail.find("record 1 is missing"), std::string::npos) << gap.Detail;
  EXPECT_EQ(records.size(), 1u);  // those before the gap
  // From past the gap on, the far plane is never read back as the next one.
  EXPECT_FALSE(Storage::Failed(Storage::Server::ServerRead(Link, 3, 64, records)));
  EXPECT_TRUE(records.empty());

  TestServer::Query(Uri, "DROP INDEX orvellan_base_one_row");
  TestServer::Query(Uri, "INSERT INTO orvellan_base VALUES (1, 0)");
  Storage::Server::ServerLink fresh{Uri};
  const Storage::Status two = Storage::Server::ConnectServer(fresh);
  EXPECT_NE(two.Detail.find("orvellan_base holds 2 rows where it must hold exactly one"),
            std::string::npos)
      << two.Detail;
  Storage::Server::DisconnectServer(fresh);
}

// A counter changed by hand, and a record cut short by hand: the count is
// refused (a desk or a load would add where no reader looks), and a read
// keeps the records before the short one and names it.
TEST_F(ServerBaseTest, ACounterThatLiesAndAShortRecordAreNamed) {
  for (std::uint16_t n = 1; n <= 3; ++n) Add(Record(n, 1));
  for (const char* lie : {"1000000000000", "-5"}) {
    SCOPED_TRACE(lie);
    TestServer::Query(Uri, std::string("UPDATE orvellan_base SET next_position = ") + lie);
    std::uint64_t count = 7;
    const Storage::Status counted = Storage::Server::ServerCount(Link, count);
    EXPECT_EQ(counted.Why, Storage::Cause::Damaged);
    EXPECT_NE(counted.Detail.find(std::string("counts ") + lie + " planes where they end at position 3"),
              std::string::npos)
        << counted.Detail;
    Storage::LoadReport report;
    const Storage::Status load = Storage::Server::ServerBeginLoad(Link, Storage::LoadKind::Append, report);
    EXPECT_EQ(load.Why, Storage::Cause::Damaged) << load.Detail;
    Storage::Server::ServerEndTransaction(Link);
  }
  TestServer::Query(Uri, "UPDATE orvellan_base SET next_position = 3");
  TestServer::Query(Uri,
                    "ALTER TABLE orvellan_plane DROP CONSTRAINT orvellan_plane_record_check;"
                    " UPDATE orvellan_plane SET record = substring(record FROM 1 FOR 10) WHERE position = 2");
  std::vector<RecordBytes> records;
  const Storage::Status read = Storage::Server::ServerRead(Link, 0, 64, records);
  EXPECT_NE(read.Detail.find("the record at position 2 is 10 bytes long"), std::string::npos) << read.Detail;
  EXPECT_EQ(records.size(), 2u);
}

TEST(ServerNames, PasswordsAreNeverShown) {
  struct Case {
    std::string Name;
    std::string Shown;
  };
  const std::vector<Case> cases = {
      {"postgres://clerk:s3cret@db/airline", "postgres://clerk:***@db/airline"},
      {"postgresql://clerk@a,b/air?password=s3cret&target_session_attrs=read-write",
       "postgresql://clerk@a,b/air?password=***&target_session_attrs=read-write"},
      {"postgresql:///air?host=/run/pg&user=clerk", "postgresql:///air?host=/run/pg&user=clerk"},
      // A raw '?' in the password, which the library takes as part of it.
      {"postgresql://clerk:S3cret?pw@127.0.0.1/orvellan", "postgresql://clerk:***@127.0.0.1/orvellan"},
      // A key spelt with percent escapes.
      {"postgresql:///air?pass%77ord=Hidden99&host=/run/pg", "postgresql:///air?pass%77ord=***&host=/run/pg"},
      {"postgresql:///air?%70assword=Hidden99", "postgresql:///air?%70assword=***"},
      // An encoded password in the user information.
      {"postgresql://clerk:Hid%64en99@db/air", "postgresql://clerk:***@db/air"},
      // Key=value strings, quoted or with blanks around the '='.
      {"host=/run/pg password='Secret 11pw' dbname=air", "host=/run/pg password=*** dbname=air"},
      {"password = Secret12pw host=/run/pg", "password = *** host=/run/pg"},
      // Passwords the library does not read as such: a '/' or a second '@'
      // in it, the '=' after the key escaped.
      {"postgresql://clerk1:Sec/ret15pw@db/air", "postgresql://clerk1:***@db/air"},
      {"postgresql://u:Sec@ret8pw@db/air", "postgresql://u:***@db/air"},
      {"postgresql:///air?host=/run/pg&password%3DSecret19pw", "postgresql:///air?host=/run/pg&***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Storage::Server::ShownServerName(c.Name), c.Shown);
  }
}

// The library's own messages about a name it could not read quote pieces
// of it (a port, a host, a parameter): none of a password's pieces is shown.
TEST(ServerNames, NoMessageShowsAPasswordsPiece) {
  const struct {
    std::string Name;
    std::vector<std::string> Secret;
  } cases[] = {
      {"host=/nowhere/at/all password='Secret 11pw' dbname=air", {"Secret", "11pw"}},
      {"postgresql://clerk1:Sec/ret15pw@localhost/air", {"Sec", "ret15pw"}},
      {"postgresql://u:Sec@ret8pw@localhost/air", {"Sec", "ret8pw"}},
      {"postgresql:///air?host=/nowhere/at/all&password%3DSecret19pw", {"Secret19pw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Storage::Home home = Storage::OpenHome(c.Name, {});
    // Taken for a server's name: a file's would be shown as given.
    ASSERT_EQ(Storage::ShownName(home).find(c.Secret.back()), std::string::npos);
    Storage::LimitWaits(home, {1});  // the server that is not there is not waited for
    std::uint64_t count = 0;
    const Storage::Status counted = Storage::CountRecords(home, count);
    Storage::CloseHome(home);
    EXPECT_TRUE(Storage::Failed(counted));
    for (const std::string& secret : c.Secret)
      EXPECT_EQ(counted.Detail.find(secret), std::string::npos) << counted.Detail;
  }
}

TEST(ServerLogSplit, PiecesJoinToTheLog) {
  const std::string entry = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n";
  for (const std::string& log :
       {std::string(), entry, entry + entry, entry + "x\r\ny", std::string("\x1a")}) {
    std::string joined;
    for (const std::string_view piece : Storage::Server::SplitLogEntries(log)) joined.append(piece);
    EXPECT_EQ(joined, log);
  }
  EXPECT_EQ(Storage::Server::SplitLogEntries(entry + entry).size(), 2u);
  EXPECT_EQ(Storage::Server::SplitLogEntries(entry + "x").size(), 2u);
}

TEST_F(ServerBaseTest, CreatingTheTablesTwiceIsRefused) {
  bool created = true;
  const Storage::Status status = Storage::Server::ServerCreateSchema(Link, created);
  EXPECT_FALSE(Storage::Failed(status)) << status.Detail;
  EXPECT_FALSE(created);
}

// Processes booking and adding at once through the desk's own calls, more
// attempts than seats: each seat sold once, one whole entry per seat sold,
// every added plane kept, dense and in each adder's order.
TEST_F(ServerBaseTest, ManyProcessesSellEachSeatOnceAndLoseNoPlane) {
  constexpr int Planes = 4;
  constexpr std::uint16_t Seats = 15;
  constexpr int Processes = 8;
  constexpr int Attempts = 20;  // 160 attempts on 60 seats
  constexpr int Added = 10;
  for (int plane = 0; plane < Planes; ++plane) Add(Record(static_cast<std::uint16_t>(plane), Seats));
  Storage::Server::DisconnectServer(Link);
  std::vector<pid_t> children;
  for (int process = 0; process < Processes; ++process) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Storage::Server::ServerLink own{Uri};
      bool failed = false;
      for (int attempt = 0; attempt < Attempts; ++attempt) {
        const auto number = static_cast<std::uint16_t>((process + attempt) % Planes);
        Storage::FoundPlane found;
        failed |= Storage::Failed(Storage::Server::ServerFind(own, number, found));
        Storage::Booking booking;
        if (SeatOf(found.Record) != 0)
          failed |= Storage::Failed(Storage::Server::ServerBook(
              own, found.Index,
              TestServer::DeskEntry(found.Record, std::string("p").append(std::to_string(process))),
              booking));
        if (attempt < Added)
          failed |= Storage::Failed(Storage::Server::ServerAppend(
              own, Record(static_cast<std::uint16_t>(1000 + process * 100 + attempt), 1)));
      }
      _exit(failed ? 1 : 0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<RecordBytes> records = ReadAll(Link);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(Planes + Processes * Added));
  int seatsLeft = 0;
  for (int plane = 0; plane < Planes; ++plane) seatsLeft += SeatOf(records[static_cast<std::size_t>(plane)]);
  EXPECT_EQ(seatsLeft, 0);  // more attempts than seats
  EXPECT_EQ(TestServer::Query(Uri, "SELECT count(*) FROM orvellan_booking"), std::to_string(Planes * Seats));
  // Each adder's planes in the order it added them.
  std::vector<int> next(Processes, 0);
  for (std::size_t i = Planes; i < records.size(); ++i) {
    const int number = Storage::DecodeRecord(records[i]).Number - 1000;
    const int process = number / 100;
    ASSERT_LT(process, Processes);
    EXPECT_EQ(number % 100, next[static_cast<std::size_t>(process)]++);
  }
}

// The stop codes for a base that cannot be used, with the server's reason.
TEST(ServerFailures, EachHasItsCause) {
  const std::string bare = TestServer::NewDatabase();
  const std::string other = TestServer::NewBase();
  TestServer::Query(other, "UPDATE orvellan_base SET schema_version = 99");
  const std::string locked = TestServer::NewBase();
  TestServer::Query(locked, "CREATE ROLE clerk LOGIN");
  TestServer::Cluster& cluster = TestServer::SharedCluster();
  // A socket that takes the connection and never answers: the connection's
  // own connect_timeout still ends the wait.
  const ScratchFiles::Folder folder("silent", ScratchFiles::SystemTemporary);
  ASSERT_FALSE(folder.Path.empty());
  const std::string silent = folder.Path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (silent + "/.s.PGSQL.5432").copy(address.sun_path, sizeof address.sun_path - 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  struct Case {
    std::string Uri;
    Storage::Cause Why;
    std::string Detail;
  };
  const std::vector<Case> cases = {
      {bare, Storage::Cause::NotFound, "orvellan-base init"},
      {other, Storage::Cause::NotFound, "schema version 99"},
      {TestServer::UriOf(cluster, "nosuchdatabase"), Storage::Cause::NotFound, "does not exist"},
      {TestServer::AsUser(locked, "clerk"), Storage::Cause::Refused, "permission denied"},
      {TestServer::AsUser(locked, "nobodyatall"), Storage::Cause::Refused, "nobodyatall"},
      {"postgresql:///x?host=/nonexistent-folder", Storage::Cause::Unreachable, "No such file"},
      {"postgresql:///x?connect_timeout=2&host=" + std::string(silent),
       Storage::Cause::Unreachable, "timeout expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Uri);
    Storage::Server::ServerLink link{c.Uri};
    link.WaitMs = 0;
    std::uint64_t count = 0;
    const Storage::Status failure = Storage::Server::ServerCount(link, count);
    EXPECT_EQ(failure.Why, c.Why);
    EXPECT_NE(failure.Detail.find(c.Detail), std::string::npos) << failure.Detail;
    Storage::Server::DisconnectServer(link);
  }
  close(listener);
}

// A booking whose connection is lost while the server works on it (here
// its session is ended while it waits for a row another session holds) is
// looked for once connected again, and made once.
TEST_F(ServerBaseTest, ABookingCutOffOnTheWayIsMadeExactlyOnce) {
  Add(Record(3, 2));
  PGconn* holder = PQconnectdb(Uri.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  for (const char* sql : {"BEGIN", "SELECT record FROM orvellan_plane WHERE position = 0 FOR UPDATE"})
    PQclear(PQexec(holder, sql));
  Storage::Server::DisconnectServer(Link);
  Storage::Booking outcome = Storage::Booking::SoldOut;
  Storage::Status status;
  std::thread desk(
      [&] { status = Storage::Server::ServerBook(Link, 0, TestServer::DeskEntry(Record(3, 2)), outcome); });
  const std::string waiting =
      "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE '%orvellan_book(%'";
  auto waitFor = [&](const std::string& notPid) {
    for (int i = 0; i < 400; ++i) {
      const std::string pid = TestServer::Query(Uri, waiting);
      if (!pid.empty() && pid != notPid) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::string();
  };
  const std::string first = waitFor("");
  ASSERT_FALSE(first.empty());
  TestServer::Query(Uri, "SELECT pg_terminate_backend(" + first + ")");
  // The booking comes back on a new session, waiting for the row again.
  EXPECT_FALSE(waitFor(first).empty());
  PQclear(PQexec(holder, "COMMIT"));
  desk.join();
  PQfinish(holder);
  EXPECT_FALSE(Storage::Failed(status)) << status.Detail;
  EXPECT_EQ(outcome, Storage::Booking::Booked);
  EXPECT_EQ(WholeLog(Link), TestServer::DeskEntry(Record(3, 2)));
  EXPECT_EQ(SeatOf(RecordAt(Link, 0)), 1);
}

// A desk keeps its link while the server restarts, and goes on with it.
TEST(ServerRestart, TheNextOperationConnectsAgain) {
  TestServer::Cluster cluster;
  ASSERT_TRUE(TestServer::CreateCluster(cluster));
  TestServer::Query(TestServer::UriOf(cluster), "CREATE DATABASE desk");
  Storage::Server::ServerLink link{TestServer::UriOf(cluster, "desk")};
  link.WaitMs = 0;  // a stopped server is reported at once
  bool created = false;
  ASSERT_FALSE(Storage::Failed(Storage::Server::ServerCreateSchema(link, created)));
  ASSERT_TRUE(created);
  ASSERT_FALSE(Storage::Failed(Storage::Server::ServerAppend(link, Record(5, 2))));

  ASSERT_TRUE(TestServer::StopCluster(cluster));
  Storage::FoundPlane found;
  EXPECT_EQ(Storage::Server::ServerFind(link, 5, found).Why, Storage::Cause::Unreachable);
  EXPECT_EQ(found.Index, -1);

  ASSERT_TRUE(TestServer::StartCluster(cluster));
  const Storage::Status again = Storage::Server::ServerFind(link, 5, found);
  EXPECT_FALSE(Storage::Failed(again)) << again.Detail;
  EXPECT_EQ(found.Index, 0);
  // A write after a restart the desk did not see (it waited for a key),
  // after a hard stop and after an orderly one.
  for (const char* mode : {"immediate", "fast"}) {
    ASSERT_TRUE(TestServer::StopCluster(cluster, mode));
    ASSERT_TRUE(TestServer::StartCluster(cluster));
    EXPECT_EQ(BookOn(link, 0, TestServer::DeskEntry(Record(5, 2))), Storage::Booking::Booked) << mode;
  }
  EXPECT_EQ(WholeLog(link), TestServer::DeskEntry(Record(5, 2)) + TestServer::DeskEntry(Record(5, 2)));
  Storage::Server::DisconnectServer(link);
  TestServer::RemoveCluster(cluster);
}

}  // namespace
