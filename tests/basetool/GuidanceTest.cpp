// What the command tells a user who got something wrong, or who waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "BaseToolHarness.h"

namespace BaseToolTest {
namespace {

using Strings = std::vector<std::string>;

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class Guidance : public ToolFolder {};

TEST_F(Guidance, AWrongCommandIsNamedWithTheKnownOnes) {
  constexpr std::string_view Known =
      "the commands are init, check, repair, export, import, bookings, copy and grant";
  // A wrong command line ends with status 2; a command that ran and failed, as the imports below,
  // ends with 1.
  const RunResult unknown = Run({"frobnicate"});
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_EQ(unknown.Err, "orvellan-base: unknown command \"frobnicate\"; " + std::string(Known) +
                             " (see orvellan-base --help)\n");
  EXPECT_TRUE(Has(Run({}).Err, "orvellan-base: no command given; " + std::string(Known)));
  EXPECT_TRUE(Has(Run({"--bogus"}).Err, "orvellan-base: unknown option \"--bogus\""));
  // The library's own messages in the same style, pointing at the command's help.
  EXPECT_EQ(Run({"check", "a.dat", "b.dat"}).Err,
            "orvellan-base: the following argument was not expected: b.dat "
            "(see orvellan-base check --help)\n");
  EXPECT_EQ(Run({"import"}).Err,
            "orvellan-base: FILE is required (see orvellan-base import --help)\n");
}

TEST_F(Guidance, ACsvWithoutItsHeaderGetsOneLineSayingWhatTheHeaderIs) {
  WriteFile(Path("vorla.dat"), "");
  // Two data rows and still one error: with no column names the rows below cannot be read, so the
  // missing header is the only thing reported.
  WriteFile(Path("planes.csv"),
            "5,Oslo,1850,2:30,23:45,,250,120\r\n6,Rome,1850,2:30,23:45,,250,120\r\n");
  const RunResult result = Run({"import", "planes.csv"});
  EXPECT_EQ(result.Status, 1);
  EXPECT_EQ(result.Err,
            "orvellan-base: planes.csv:1: row 1 is not a header; the first row must name the "
            "columns: number,destination,distance,time,departure,arrive,price,seat (in any "
            "order; arrive may be left out)\n"
            "orvellan-base: planes.csv: 1 error; nothing written to vorla.dat\n");
}

TEST_F(Guidance, ImportWarnsOfWhatCheckWouldReportAndImportsIt) {
  WriteFile(Path("vorla.dat"), Bytes(Plane(1, "Oslo")));
  // Rows count from 1 with the header, records from 1 with those already in the base. Row 3
  // becomes record 3, which starts at byte 70 as a record takes 35. Its arrival, left out, is
  // worked out as 25:99 plus 2:30: 129 minutes less one carry of 60 is 69, and 25 + 2 + 1 = 28
  // hours less 24 is 4, so 04:69. Rows 2, 3 and 4 give 1, 2 and 2 warnings, together the 5 of the
  // last line.
  WriteFile(Path("planes.csv"),
            "number,destination,distance,time,departure,arrive,price,seat\r\n"
            "1,Rome,1,02:30,23:45,,1,1\r\n"      // number already in the base
            "7,Rome,1,02:30,25:99,,1,1\r\n"      // departure no clock shows
            "7,Bern,1,02:30,10:00,12:31,1,1\r\n"  // number twice; arrival not the sum
            "8,Nice,1,02:30,10:00,12:30,1,1\r\n");
  const RunResult result = Run({"import", "planes.csv"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Out, "vorla.dat: appended 4 planes, now 5 records\n");
  EXPECT_EQ(result.Err,
            "orvellan-base: planes.csv:2: number 1 repeats record 1 (byte 0), the only one the "
            "desk finds\n"
            "orvellan-base: planes.csv:3: departure 25:99: hours above 23 and minutes above 59\n"
            "orvellan-base: planes.csv:3: arrive 04:69: minutes above 59\n"
            "orvellan-base: planes.csv:4: arrive 12:31 is not departure plus time, 12:30\n"
            "orvellan-base: planes.csv:4: number 7 repeats record 3 (byte 70), the only one the "
            "desk finds\n"
            "orvellan-base: planes.csv: 5 values that check reports, imported as given\n");
  // What was warned of is what check then finds.
  const RunResult check = Run({"check"});
  // The same 5 values make check end with 1, while import, which only warned of them, ended with
  // 0.
  EXPECT_EQ(check.Status, 1);
  EXPECT_TRUE(Has(check.Out, "vorla.dat: 5 problems\n")) << check.Out;
}

TEST_F(Guidance, CheckSaysFirstThatAFileIsNoBase) {
  std::string log;
  for (int entry = 0; entry < 20; ++entry)
    log += "Name: Ann Smith\r\nPassport number: X0001234\r\nPlane number: 512\r\n"
           "Destination: Lisbon\r\nDeparture: 07:45\r\nSeat: 14C\r\n" +
           std::string(36, '-') + "\r\n";
  WriteFile(Path("vorla.txt"), log);
  const RunResult result = Run({"check", "vorla.txt"});
  EXPECT_EQ(result.Status, 1);
  // Whole records only: an entry is 151 bytes, 20 of them 3020, and 3020 / 35 gives 86 with 10
  // bytes left over.
  const std::string records = std::to_string(log.size() / Storage::RecordSize);
  EXPECT_TRUE(result.Out.starts_with("vorla.txt: " + records + " records\nvorla.txt: does not "
                                     "look like a base: "))
      << result.Out;

  // A base with a few damaged records is not called one.
  std::string base;
  for (std::uint16_t number = 1; number <= 4; ++number) base += Bytes(Plane(number, "Oslo"));
  // Spoils one byte in the first of four records; the other three stay whole, and the file must
  // still count as a base.
  base[2] = 30;
  WriteFile(Path("vorla.dat"), base);
  EXPECT_FALSE(Has(Run({"check"}).Out, "does not look like a base"));
}

TEST_F(Guidance, LongRunsShowProgressOnlyOnATerminal) {
  std::string base;
  constexpr int Records = 30'000;
  base.reserve(Records * Storage::RecordSize);
  const std::string record = Bytes(Plane(1, "Oslo"));
  for (int i = 0; i < Records; ++i) base += record;
  WriteFile(Path("vorla.dat"), base);

  // The line from the first look at the clock on, however fast the run.
  RunOptions terminal;
  terminal.ErrorOnTerminal = true;
  terminal.Environment = {"ORVELLAN_PROGRESS_AT_ONCE=1"};
  const RunResult shown = Run({"export"}, terminal);
  EXPECT_EQ(shown.Status, 0);
  // The carriage return goes back to the first column and ESC [K erases to the end of the line, so
  // each update replaces the last and the final one leaves the line empty.
  EXPECT_TRUE(Has(shown.Err, "\r\x1b[Korvellan-base: ")) << testing::PrintToString(shown.Err);
  EXPECT_TRUE(Has(shown.Err, " records, ")) << shown.Err;
  EXPECT_TRUE(Has(shown.Err, " a second, ")) << shown.Err;
  EXPECT_TRUE(Has(shown.Err, " left")) << shown.Err;
  EXPECT_TRUE(shown.Err.ends_with("\r\x1b[K")) << "the line is erased at the end";
  // One line feed for each record and one for the header.
  EXPECT_EQ(Lines(shown.Out), Records + 1u);

  RunOptions piped;
  // The same environment as before, so the terminal alone makes the difference.
  piped.Environment = terminal.Environment;
  const RunResult quiet = Run({"export"}, piped);
  EXPECT_EQ(quiet.Status, 0);
  EXPECT_EQ(quiet.Err, "");
}

}  // namespace
}  // namespace BaseToolTest

namespace BaseToolTest {
namespace {

// Another program holding the base (a desk stopped in the middle of a
// write): the command says what it waits for, and --wait bounds the wait.
TEST_F(Guidance, AWaitForAnotherProgramIsSaidAndBounded) {
  WriteFile(Path("vorla.dat"), Bytes(Plane(1, "Oslo")));
  WriteFile(Path("in.csv"), "number,destination,distance,time,departure,price,seat\n"
                            "7,Rome,1,1:00,2:00,3,4\n");
  // The child writes a byte into this pipe once it has the lock; the import must not start
  // earlier, or it might find the base free.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // A record lock taken with F_SETLK belongs to the process and goes when that process ends, so
  // the holder is a child that can be killed to free the base.
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(Path("vorla.dat").c_str(), O_RDWR);
    // l_start and l_len stay 0, which with SEEK_SET locks from the first byte to the end of the
    // file, however far it grows.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0) _exit(1);
    (void)!write(ready[1], "x", 1);
    pause();  // until the test ends it
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const RunResult waited = Run({"import", "--wait", "2", "in.csv", "vorla.dat"});
  kill(holder, SIGKILL);
  // Once the child is reaped its lock is gone, so the import at the end of the test cannot meet
  // it.
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(waited.Status, 1);
  EXPECT_TRUE(Has(waited.Err, "orvellan-base: waiting for another desk using vorla.dat, 1 s\n"))
      << waited.Err;
  EXPECT_TRUE(Has(waited.Err, "gave up waiting")) << waited.Err;
  EXPECT_EQ(ReadFile(Path("vorla.dat")), Bytes(Plane(1, "Oslo")));  // nothing imported
  EXPECT_EQ(Run({"import", "in.csv", "vorla.dat"}).Status, 0);     // free again: done
}

// Another program writing the import's input holds it: the wait is said,
// bounded by --wait and ended by the break, as the base's own.
TEST_F(Guidance, AWaitForTheImportsInputIsSaidBoundedAndBroken) {
  WriteFile(Path("vorla.dat"), Bytes(Plane(1, "Oslo")));
  WriteFile(Path("in.csv"), "number,destination,distance,time,departure,price,seat\n"
                            "7,Rome,1,1:00,2:00,3,4\n");
  // The lock taken below belongs to the open file description, not to the process, so the test can
  // hold it itself. O_CLOEXEC keeps the descriptor out of the programs started later; a copy there
  // could keep the lock alive after the close here.
  const int writer = open(Path("in.csv").c_str(), O_RDWR | O_CLOEXEC);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &whole), 0);

  const RunResult bounded = Run({"import", "--wait", "2", "in.csv", "vorla.dat"});
  EXPECT_EQ(bounded.Status, 1);
  EXPECT_TRUE(Has(bounded.Err, "orvellan-base: waiting for another program using in.csv, 1 s\n"))
      << bounded.Err;
  EXPECT_TRUE(Has(bounded.Err, "in.csv: gave up waiting for another program using it"))
      << bounded.Err;

  // Without a limit, until the break: sent once the notice shows.
  const std::filesystem::path err = Folder.parent_path() / "stderr";
  WriteFile(err, "");  // not the run before's notice
  const pid_t waiting = Start({"import", "in.csv", "vorla.dat"});
  // After ten seconds the poll stops and the break is sent anyway, so a notice that never comes
  // does not keep the loop going.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Has(ReadFile(err), "waiting for another program using in.csv") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(waiting, SIGINT);
  const RunResult broken = Wait(waiting);
  EXPECT_EQ(broken.Status, 1) << broken.Err;
  // The text of EINTR: the signal breaks off the blocked wait for the lock, and the command ends
  // by itself with status 1 rather than being killed by the signal.
  EXPECT_TRUE(Has(broken.Err, "in.csv: Interrupted system call")) << broken.Err;

  EXPECT_EQ(ReadFile(Path("vorla.dat")), Bytes(Plane(1, "Oslo")));  // nothing imported
  close(writer);
  EXPECT_EQ(Run({"import", "in.csv", "vorla.dat"}).Status, 0);  // free again: done
}

}  // namespace
}  // namespace BaseToolTest
