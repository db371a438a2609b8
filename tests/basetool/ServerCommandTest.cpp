// The built command on bases held by a real database server, and copy
// between a file and a server.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <utility>

#include "BaseToolHarness.h"
#include "TestServer.h"

namespace BaseToolTest {
namespace {

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Ends each entry of the log. It must stay above OddLog, which uses it through Entry while the
// file's constants are initialized in order.
const std::string Separator = std::string(36, '-') + "\r\n";

// Only the name and the plane number vary; the other fields are fixed because no test here depends
// on them.
std::string Entry(std::string_view name, std::string_view plane) {
  return "Name: " + std::string(name) + "\r\nPassport number: 77\r\nPlane number: " +
         std::string(plane) + "\r\nDestination: Oslo\r\nDeparture: 23:45\r\nSeat: 4a\r\n" +
         Separator;
}

// Bytes a round trip must keep: a length byte above 20, bytes after the
// destination text, a piece of an entry and the end-of-file mark in the log.
std::string OddRecords() {
  // The number 7 comes twice, so a copy that dropped repeated numbers or sorted the records would
  // be noticed.
  std::string bytes = Bytes(Plane(7, "Oslo")) + Bytes(Plane(65535, "Rome")) + Bytes(Plane(7, "Bern"));
  // Byte 2 of a record is the length of its destination; this makes it 240 where the field has
  // room for 20.
  bytes[2] = static_cast<char>(0xF0);
  // The second record starts at byte 35. Its number, length and the four letters of Rome take 7
  // bytes, and the destination field ends at 23. The 16 bytes between get values from 0xAA to
  // 0xB9, so a copy that cleared them would show.
  for (std::size_t i = 35 + 7; i < 35 + 23; ++i) bytes[i] = static_cast<char>(0x80 + i % 64);
  return bytes;
}
const std::string OddLog = Entry("\x80\x81", "7") + Entry("B", "65535") + "Name: C\r\n\x1a";

class ServerCommand : public ToolFolder {
 protected:
  void SetUp() override {
    ToolFolder::SetUp();
    // Each test gets a database of its own, still without tables: init has to run before the other
    // commands can use it.
    Uri = TestServer::NewDatabase();
  }
  std::string Uri;
};

TEST_F(ServerCommand, CopyRoundTripKeepsBothFilesByteForByte) {
  EXPECT_EQ(Run({"init", Uri}).Status, 0);
  const RunResult again = Run({"init", Uri});
  EXPECT_EQ(again.Status, 1);
  EXPECT_TRUE(Has(again.Err, "already exists; init creates only a new base")) << again.Err;

  WriteFile(Path("vorla.dat"), OddRecords());
  WriteFile(Path("vorla.txt"), OddLog);
  // Only the .dat file is named; the log beside it, vorla.txt, goes along, as the check of
  // back/vorla.txt below shows.
  const RunResult in = Run({"copy", Path("vorla.dat").string(), Uri});
  EXPECT_EQ(in.Status, 0) << in.Err;
  EXPECT_TRUE(Has(in.Out, "copied 3 records")) << in.Out;

  // Into a folder not made yet: the folder is named.
  const RunResult nowhere = Run({"copy", Uri, Path("back/vorla.dat").string()});
  EXPECT_EQ(nowhere.Status, 1);
  EXPECT_EQ(nowhere.Err, "orvellan-base: " + Path("back").string() + ": No such file or directory\n");
  std::filesystem::create_directory(Path("back"));
  const RunResult out = Run({"copy", Uri, Path("back/vorla.dat").string()});
  EXPECT_EQ(out.Status, 0) << out.Err;
  EXPECT_EQ(ReadFile(Path("back/vorla.dat")), OddRecords());
  EXPECT_EQ(ReadFile(Path("back/vorla.txt")), OddLog);

  // Neither kind of destination is written when it holds a base.
  const RunResult full = Run({"copy", Path("vorla.dat").string(), Uri});
  EXPECT_EQ(full.Status, 1);
  EXPECT_TRUE(Has(full.Err, "holds planes or bookings already")) << full.Err;
  const RunResult fileFull = Run({"copy", Uri, Path("vorla.dat").string()});
  EXPECT_EQ(fileFull.Status, 1);
  EXPECT_TRUE(Has(fileFull.Err, "is not empty")) << fileFull.Err;
  // The refused copy must leave the file as it was, and the server must still hold its three
  // records and not six.
  EXPECT_EQ(ReadFile(Path("vorla.dat")), OddRecords());
  EXPECT_TRUE(Has(Run({"check", Uri}).Out, "3 records"));
}

TEST_F(ServerCommand, CopyOfAPartialRecordWritesNothing) {
  ASSERT_EQ(Run({"init", Uri}).Status, 0);
  // Three whole records and three stray bytes. The count of 0 below shows that the whole records
  // are not copied either.
  WriteFile(Path("vorla.dat"), OddRecords() + "xyz");
  const RunResult result = Run({"copy", Path("vorla.dat").string(), Uri});
  EXPECT_EQ(result.Status, 1);
  EXPECT_TRUE(Has(result.Err, "partial record")) << result.Err;
  EXPECT_EQ(TestServer::Query(Uri, "SELECT count(*) FROM orvellan_plane"), "0");
}

TEST_F(ServerCommand, ImportExportCheckAndBookingsWorkOnTheServer) {
  ASSERT_EQ(Run({"init", Uri}).Status, 0);
  // The number 12 is used twice on purpose: the import takes it, and check then reports the third
  // record.
  WriteFile(Path("planes.csv"),
            "number,destination,distance,time,departure,price,seat\n"
            "7,Oslo,1200,2:30,23:45,99,3\n12,Bern,800,1:05,6:00,150,0\n12,Rome,900,1:00,7:00,1,1\n");
  const RunResult imported = Run({"import", Path("planes.csv").string(), Uri});
  EXPECT_EQ(imported.Status, 0) << imported.Err;
  EXPECT_TRUE(Has(imported.Out, "appended 3 planes, now 3 records")) << imported.Out;
  const RunResult exported = Run({"export", Uri});
  EXPECT_EQ(exported.Status, 0) << exported.Err;
  // The export writes times with two digits and adds the arrival, which the input did not have:
  // 23:45 plus 2:30 is 02:15.
  EXPECT_TRUE(Has(exported.Out, "7,Oslo,1200,02:30,23:45,02:15,99,3")) << exported.Out;
  const RunResult checked = Run({"check", Uri});
  EXPECT_EQ(checked.Status, 1);
  EXPECT_TRUE(Has(checked.Out, "record 3")) << checked.Out;  // the repeated number
  EXPECT_EQ(Run({"repair", Uri}).Status, 0);

  // The booking is put straight into the table. The entry goes into the SQL text as it is, so it
  // must hold no quote or backslash.
  TestServer::Query(Uri, "INSERT INTO orvellan_booking (entry) VALUES ('" + Entry("Ann", "7") +
                             "'::bytea)");
  const RunResult bookings = Run({"bookings", "--format", "json", Uri});
  EXPECT_EQ(bookings.Status, 0) << bookings.Err;
  EXPECT_TRUE(Has(bookings.Out, "\"name\":\"Ann\"")) << bookings.Out;
}

TEST_F(ServerCommand, AServerThatCannotBeUsedIsOneLineOfError) {
  // No init has run on this database, so each command must fail and name init as the way out.
  const std::vector<std::vector<std::string>> commands = {
      {"export", Uri}, {"check", Uri}, {"bookings", Uri}, {"copy", Uri, Path("x.dat").string()}};
  for (const auto& arguments : commands) {
    const RunResult result = Run(arguments);
    EXPECT_NE(result.Status, 0) << arguments[0];
    EXPECT_TRUE(Has(result.Err, "orvellan-base init")) << result.Err;
    // One line end in the whole error text means one line, with nothing from the database library
    // added.
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
  }
  // A host that begins with a slash is a folder for a Unix socket. This one does not exist, so the
  // connection fails without any network, and the message must show the password masked.
  const RunResult away = Run({"export", "postgresql://u:secret@/x?host=/nonexistent"});
  EXPECT_EQ(away.Status, 1);
  EXPECT_TRUE(Has(away.Err, "u:***@")) << away.Err;
  EXPECT_FALSE(Has(away.Err, "secret")) << away.Err;
  // The library's reason and its hint, each on its own line.
  EXPECT_TRUE(Has(away.Err, "No such file or directory\n\tIs the server running locally")) << away.Err;
  // The copy that failed in the loop must not leave an empty destination file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("x.dat")));
}

// A server that takes no connection (its postmaster stopped): --wait bounds
// the wait for it as it bounds one for a lock, whatever the environment
// asks; without it a command says at once that the server is not there.
TEST_F(ServerCommand, WaitBoundsTheWaitForAServerThatDoesNotAnswer) {
  TestServer::Cluster cluster;
  ASSERT_TRUE(TestServer::CreateCluster(cluster));
  const std::string uri = TestServer::UriOf(cluster) + "&connect_timeout=2";
  std::ifstream pidFile(cluster.Data + "/postmaster.pid");
  pid_t postmaster = 0;
  pidFile >> postmaster;
  ASSERT_GT(postmaster, 0);
  ASSERT_EQ(kill(postmaster, SIGSTOP), 0);
  const auto timed = [&](const std::vector<std::string>& arguments, const RunOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = Run(arguments, options);
    return std::pair(result, std::chrono::steady_clock::now() - start);
  };
  RunOptions longWait;
  longWait.Environment = {"ORVELLAN_SERVER_WAIT=60"};
  const auto [bounded, boundedTook] = timed({"check", "--wait", "3", uri}, longWait);
  const auto [atOnce, atOnceTook] = timed({"check", uri}, {});
  kill(postmaster, SIGCONT);
  TestServer::RemoveCluster(cluster);

  EXPECT_GT(bounded.Status, 0) << bounded.Err;  // failed, not killed at the deadline
  EXPECT_TRUE(Has(bounded.Err, "orvellan-base: waiting for the base's server")) << bounded.Err;
  // The wait counts from the first attempt's end; one more attempt may
  // take its connect_timeout before the limit is seen.
  EXPECT_GE(boundedTook, std::chrono::seconds(3));
  EXPECT_LT(boundedTook, std::chrono::seconds(12));
  EXPECT_GT(atOnce.Status, 0) << atOnce.Err;
  EXPECT_FALSE(Has(atOnce.Err, "waiting for")) << atOnce.Err;
  EXPECT_LT(atOnceTook, std::chrono::seconds(5));
}

}  // namespace
}  // namespace BaseToolTest
