// The base on a real database server: records kept byte for byte, lookups,
// the booking step, whole-base loads and dumps, and the failure codes.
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

#include "TestServer.h"
#include "storage/BaseHome.h"
#include "storage/PlaneRecord.h"
#include "storage/ServerBase.h"
#include "storage/IoResult.h"
#include "os/ResultCodes.h"
#include "storage/StopDetail.h"

namespace {

using Base::RecordBytes;

RecordBytes Record(std::uint16_t number, std::uint16_t seat, std::uint8_t fill = 0) {
  Base::PlaneRecord plane;
  plane.Number = number;
  Runtime::Assign(plane.Destination, "Oslo");
  plane.Seat = seat;
  RecordBytes bytes = Base::EncodeRecord(plane);
  // Bytes after the destination text, and a length byte above 20, as a base
  // written elsewhere may hold: they must come back as they went.
  if (fill != 0) {
    bytes[Base::DestinationOffset] = 0xFF;
    for (std::size_t i = 7; i < 23; ++i) bytes[i] = fill;
  }
  return bytes;
}

std::uint16_t SeatOf(const RecordBytes& bytes) {
  return static_cast<std::uint16_t>(bytes[Base::SeatOffset] | bytes[Base::SeatOffset + 1] << 8);
}

std::string Joined(const std::vector<RecordBytes>& records) {
  std::string bytes;
  for (const RecordBytes& record : records)
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
  return bytes;
}

// The pending code, cleared, with its detail.
struct Failure {
  std::uint16_t Code;
  std::string Detail;
};
Failure TakeFailure() { return {Runtime::IoResult(), Runtime::TakeStopDetail()}; }

class ServerBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    Uri = TestServer::NewBase();
    Link.Uri = Uri;
  }
  void TearDown() override {
    Base::DisconnectServer(Link);
    TakeFailure();
  }
  void Add(const RecordBytes& bytes) {
    Base::ServerAppendRecord(Link, bytes);
    ASSERT_FALSE(Runtime::ResultPending()) << Runtime::TakeStopDetail();
  }
  std::string Uri;
  Base::ServerLink Link;
};

TEST_F(ServerBaseTest, RecordsComeBackInOrderByteForByte) {
  const std::vector<RecordBytes> records = {Record(7, 3, 0xA5), Record(9, 1), Record(7, 5)};
  for (const RecordBytes& record : records) Add(record);
  EXPECT_EQ(Base::ServerRecordCount(Link), 3u);
  EXPECT_EQ(Base::ServerReadRecords(Link, 0, 10), records);
  EXPECT_EQ(Base::ServerReadRecords(Link, 1, 1), std::vector<RecordBytes>{records[1]});
  EXPECT_EQ(Base::ServerReadRecord(Link, 2), records[2]);
  // The first plane of a number, as the file's scan finds it.
  EXPECT_EQ(Base::ServerFindPlane(Link, 7), 0);
  EXPECT_EQ(Base::ServerFindPlane(Link, 9), 1);
  EXPECT_EQ(Base::ServerFindPlane(Link, 8), -1);
  EXPECT_FALSE(Runtime::ResultPending());
  // The lookup goes through the number's index.
  const std::string plan = TestServer::Query(
      Uri, "EXPLAIN (FORMAT JSON) SELECT position FROM orvellan_plane WHERE number = 7 ORDER BY position LIMIT 1");
  EXPECT_NE(plan.find("orvellan_plane_number"), std::string::npos) << plan;

  Base::ServerReadRecord(Link, 3);
  EXPECT_EQ(TakeFailure().Code, Runtime::Code::DiskRead);
}

TEST_F(ServerBaseTest, BookingLowersTheSeatsAndStoresTheEntryTogether) {
  Add(Record(1, 256, 0x5A));
  Add(Record(2, 0));
  const RecordBytes before = Base::ServerReadRecord(Link, 0);
  EXPECT_EQ(Base::ServerBook(Link, 0, "entry one\r\n"), Base::BookingOutcome::Booked);
  RecordBytes expected = before;
  Base::PutSeat(expected, 255);  // a borrow across the two seat bytes
  EXPECT_EQ(Base::ServerReadRecord(Link, 0), expected);

  EXPECT_EQ(Base::ServerBook(Link, 1, "entry two\r\n"), Base::BookingOutcome::NoSeatLeft);
  EXPECT_EQ(SeatOf(Base::ServerReadRecord(Link, 1)), 0);
  EXPECT_EQ(Base::ServerLogEntries(Link), std::vector<std::string>{"entry one\r\n"});
  EXPECT_EQ(TestServer::Query(Uri, "SELECT plane_number FROM orvellan_booking"), "1");
  EXPECT_EQ(TestServer::Query(Uri, "SELECT booked_at IS NOT NULL FROM orvellan_booking"), "t");
  EXPECT_FALSE(Runtime::ResultPending());
}

TEST_F(ServerBaseTest, LoadAndDumpKeepEveryByteAndRefuseAFullBase) {
  std::vector<RecordBytes> records;
  for (std::uint16_t i = 0; i < 25000; ++i) records.push_back(Record(i, i, i % 2 ? 0x33 : 0));
  // Two whole entries, then a piece of one and the end-of-file mark.
  const std::string log =
      "Name: A\r\nPassport number: 1\r\nPlane number: 7\r\nDestination: X\r\nDeparture: 1:00\r\n"
      "Seat: 1\r\n------------------------------------\r\n"
      "Name: B\r\nPassport number: 2\r\nPlane number: 65535\r\nDestination: Y\r\nDeparture: 2:00\r\n"
      "Seat: 2\r\n------------------------------------\r\nName: C\r\n\x1a";
  ASSERT_TRUE(Base::ServerLoad(Link, Joined(records), log)) << Runtime::TakeStopDetail();
  ASSERT_FALSE(Runtime::ResultPending()) << Runtime::TakeStopDetail();
  EXPECT_EQ(TestServer::Query(Uri, "SELECT string_agg(coalesce(plane_number::text, '-'), ',' ORDER BY id)"
                                   " FROM orvellan_booking"),
            "7,65535,-");

  std::vector<RecordBytes> back;
  std::string logBack;
  Base::ServerDump(Link, back, logBack);
  ASSERT_FALSE(Runtime::ResultPending()) << Runtime::TakeStopDetail();
  EXPECT_EQ(back == records, true);
  EXPECT_EQ(logBack, log);
  // Adding goes on after the loaded planes.
  Add(Record(40000, 1));
  EXPECT_EQ(Base::ServerFindPlane(Link, 40000), 25000);

  EXPECT_FALSE(Base::ServerLoad(Link, Joined({Record(1, 1)}), ""));
  EXPECT_FALSE(Runtime::ResultPending());
  EXPECT_EQ(Base::ServerRecordCount(Link), 25001u);
  // Appending many at once goes after them, in order.
  EXPECT_EQ(Base::ServerAppendRecords(Link, Joined({Record(41000, 1), Record(42000, 1)})), 25001u);
  EXPECT_EQ(Base::ServerFindPlane(Link, 42000), 25002);
  EXPECT_EQ(Base::ServerRecordCount(Link), 25003u);
}

TEST(BaseHome, NamesAreFilesOrServersAndPasswordsAreNeverShown) {
  struct Case {
    std::string Name;
    Base::HomeKind Kind;
    std::string Shown;
    std::string Log;
  };
  const std::vector<Case> cases = {
      {"vorla.dat", Base::HomeKind::File, "vorla.dat", "vorla.txt"},
      {"/srv/desk/base.dat", Base::HomeKind::File, "/srv/desk/base.dat", "/srv/desk/vorla.txt"},
      {"postgresql.dat", Base::HomeKind::File, "postgresql.dat", "vorla.txt"},
      {"postgres://clerk:s3cret@db/airline", Base::HomeKind::Server, "postgres://clerk:***@db/airline", ""},
      {"postgresql://clerk@a,b/air?password=s3cret&target_session_attrs=read-write",
       Base::HomeKind::Server,
       "postgresql://clerk@a,b/air?password=***&target_session_attrs=read-write", ""},
      {"postgresql:///air?host=/run/pg&user=clerk", Base::HomeKind::Server,
       "postgresql:///air?host=/run/pg&user=clerk", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Base::HomeOf(c.Name), c.Kind);
    EXPECT_EQ(Base::ShownName(c.Name), c.Shown);
    if (c.Kind == Base::HomeKind::File) {
      EXPECT_EQ(Base::LogBeside(c.Name), c.Log);
    }
  }
}

TEST(ServerLogSplit, PiecesJoinToTheLog) {
  const std::string entry = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n";
  for (const std::string& log : {std::string(), entry, entry + entry, entry + "x\r\ny", std::string("\x1a")}) {
    std::string joined;
    for (const std::string_view piece : Base::SplitLogEntries(log)) joined.append(piece);
    EXPECT_EQ(joined, log);
  }
  EXPECT_EQ(Base::SplitLogEntries(entry + entry).size(), 2u);
  EXPECT_EQ(Base::SplitLogEntries(entry + "x").size(), 2u);
}

TEST_F(ServerBaseTest, CreatingTheTablesTwiceIsRefused) {
  EXPECT_FALSE(Base::ServerCreateSchema(Link));
  EXPECT_FALSE(Runtime::ResultPending()) << Runtime::TakeStopDetail();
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
  Base::DisconnectServer(Link);
  std::vector<pid_t> children;
  for (int process = 0; process < Processes; ++process) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Base::ServerLink own{Uri};
      for (int attempt = 0; attempt < Attempts; ++attempt) {
        const auto number = static_cast<std::uint16_t>((process + attempt) % Planes);
        const std::int64_t position = Base::ServerFindPlane(own, number);
        if (SeatOf(Base::ServerReadRecord(own, position)) != 0)
          Base::ServerBook(own, position, "p" + std::to_string(process) + "\r\n");
        if (attempt < Added)
          Base::ServerAppendRecord(own, Record(static_cast<std::uint16_t>(1000 + process * 100 + attempt), 1));
      }
      _exit(Runtime::ResultPending() ? 1 : 0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<RecordBytes> records = Base::ServerReadRecords(Link, 0, 1000);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(Planes + Processes * Added));
  int seatsLeft = 0;
  for (int plane = 0; plane < Planes; ++plane) seatsLeft += SeatOf(records[static_cast<std::size_t>(plane)]);
  EXPECT_EQ(seatsLeft, 0);  // more attempts than seats
  const std::vector<std::string> log = Base::ServerLogEntries(Link);
  EXPECT_EQ(log.size(), static_cast<std::size_t>(Planes * Seats));
  // Each adder's planes in the order it added them.
  std::vector<int> next(Processes, 0);
  for (std::size_t i = Planes; i < records.size(); ++i) {
    const int number = Base::DecodeRecord(records[i]).Number - 1000;
    const int process = number / 100;
    ASSERT_LT(process, Processes);
    EXPECT_EQ(number % 100, next[static_cast<std::size_t>(process)]++);
  }
}

// The stop codes for a base that cannot be used, with the server's reason.
TEST(ServerFailures, EachCauseHasItsCode) {
  const std::string bare = TestServer::NewDatabase();
  const std::string other = TestServer::NewBase();
  TestServer::Query(other, "UPDATE orvellan_base SET schema_version = 99");
  const std::string locked = TestServer::NewBase();
  TestServer::Query(locked, "CREATE ROLE clerk LOGIN");
  TestServer::Cluster& cluster = TestServer::SharedCluster();
  // A socket that takes the connection and never answers: the connection's
  // own connect_timeout still ends the wait.
  char silent[] = "/tmp/orvellan-silent-XXXXXX";
  ASSERT_NE(mkdtemp(silent), nullptr);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (std::string(silent) + "/.s.PGSQL.5432").copy(address.sun_path, sizeof address.sun_path - 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  struct Case {
    std::string Uri;
    std::uint16_t Code;
    std::string Detail;
  };
  const std::vector<Case> cases = {
      {bare, Runtime::Code::FileNotFound, "orvellan-base init"},
      {other, Runtime::Code::FileNotFound, "schema version 99"},
      {TestServer::UriOf(cluster, "nosuchdatabase"), Runtime::Code::FileNotFound, "does not exist"},
      {TestServer::AsUser(locked, "clerk"), Runtime::Code::AccessDenied, "permission denied"},
      {TestServer::AsUser(locked, "nobodyatall"), Runtime::Code::AccessDenied, "nobodyatall"},
      {"postgresql:///x?host=/nonexistent-folder", Runtime::Code::DriveNotReady, "No such file"},
      {"postgresql:///x?connect_timeout=2&host=" + std::string(silent),
       Runtime::Code::DriveNotReady, "timeout expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Uri);
    Base::ServerLink link{c.Uri};
    Base::ServerRecordCount(link);
    const Failure failure = TakeFailure();
    EXPECT_EQ(failure.Code, c.Code);
    EXPECT_NE(failure.Detail.find(c.Detail), std::string::npos) << failure.Detail;
    Base::DisconnectServer(link);
  }
  close(listener);
  std::filesystem::remove_all(silent);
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
  Base::DisconnectServer(Link);
  Base::BookingOutcome outcome = Base::BookingOutcome::Failed;
  std::thread desk([&] { outcome = Base::ServerBook(Link, 0, "once\r\n"); });
  const std::string waiting =
      "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE 'WITH sold%'";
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
  EXPECT_EQ(outcome, Base::BookingOutcome::Booked) << Runtime::TakeStopDetail();
  EXPECT_EQ(Base::ServerLogEntries(Link), std::vector<std::string>{"once\r\n"});
  EXPECT_EQ(SeatOf(Base::ServerReadRecord(Link, 0)), 1);
}

// A desk keeps its link while the server restarts, and goes on with it.
TEST(ServerRestart, TheNextOperationConnectsAgain) {
  TestServer::Cluster cluster;
  ASSERT_TRUE(TestServer::CreateCluster(cluster));
  TestServer::Query(TestServer::UriOf(cluster), "CREATE DATABASE desk");
  Base::ServerLink link{TestServer::UriOf(cluster, "desk")};
  ASSERT_TRUE(Base::ServerCreateSchema(link));
  Base::ServerAppendRecord(link, Record(5, 2));
  ASSERT_FALSE(Runtime::ResultPending());

  ASSERT_TRUE(TestServer::StopCluster(cluster));
  EXPECT_EQ(Base::ServerFindPlane(link, 5), -1);
  EXPECT_EQ(TakeFailure().Code, Runtime::Code::DriveNotReady);

  ASSERT_TRUE(TestServer::StartCluster(cluster));
  EXPECT_EQ(Base::ServerFindPlane(link, 5), 0);
  EXPECT_FALSE(Runtime::ResultPending()) << Runtime::TakeStopDetail();
  // A write after a restart the desk did not see (it waited for a key),
  // after a hard stop and after an orderly one.
  for (const char* mode : {"immediate", "fast"}) {
    ASSERT_TRUE(TestServer::StopCluster(cluster, mode));
    ASSERT_TRUE(TestServer::StartCluster(cluster));
    EXPECT_EQ(Base::ServerBook(link, 0, "e\r\n"), Base::BookingOutcome::Booked) << mode;
    EXPECT_FALSE(Runtime::ResultPending()) << Runtime::TakeStopDetail();
  }
  EXPECT_EQ(Base::ServerLogEntries(link).size(), 2u);
  Base::DisconnectServer(link);
  TestServer::RemoveCluster(cluster);
}

}  // namespace
