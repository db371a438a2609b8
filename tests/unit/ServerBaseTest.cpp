// The base on a real database server: records kept byte for byte, lookups,
// the booking step, whole-base loads and dumps, and the failure codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestServer.h"
#include "base/PlaneRecord.h"
#include "base/ServerBase.h"
#include "runtime/IoResult.h"
#include "runtime/ResultCodes.h"
#include "runtime/StopDetail.h"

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

// The stop codes for a base that cannot be used, with the server's reason.
TEST(ServerFailures, EachCauseHasItsCode) {
  const std::string bare = TestServer::NewDatabase();
  const std::string other = TestServer::NewBase();
  TestServer::Query(other, "UPDATE orvellan_base SET schema_version = 99");
  const std::string locked = TestServer::NewBase();
  TestServer::Query(locked, "CREATE ROLE clerk LOGIN");
  TestServer::Cluster& cluster = TestServer::SharedCluster();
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
  // A write after a restart the desk did not see (it waited for a key).
  ASSERT_TRUE(TestServer::StopCluster(cluster, "immediate"));
  ASSERT_TRUE(TestServer::StartCluster(cluster));
  EXPECT_EQ(Base::ServerBook(link, 0, "e\r\n"), Base::BookingOutcome::Booked);
  EXPECT_FALSE(Runtime::ResultPending()) << Runtime::TakeStopDetail();
  Base::DisconnectServer(link);
  TestServer::RemoveCluster(cluster);
}

}  // namespace
