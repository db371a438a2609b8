// The command against files that are not what they should be: FIFOs and
// devices, crafted bytes meant for the terminal, numbers past any range, a
// disk that fills up during a repair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "BaseToolHarness.h"

namespace BaseToolTest {
namespace {

using Strings = std::vector<std::string>;

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Bytes a terminal would act on: every control but the line end, and ESC above all.
bool HasControlBytes(const std::string& text) {
  // The cast matters where char is signed: without it a byte from 0x80 up would be negative, count
  // as below 32 and make ordinary UTF-8 text look like control bytes.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\n') || byte == 127;
  });
}

// There is no arrival column here, so the import has to work the arrival out from the departure
// and the time.
constexpr std::string_view Header = "number,destination,distance,time,departure,price,seat\r\n";

class HostileInput : public ToolFolder {};

TEST_F(HostileInput, AFifoOrDeviceAsBaseOrLogIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // A valid header with no rows, so the import below can only be refused for its base, the FIFO,
  // and not for its input.
  WriteFile(Path("planes.csv"), std::string(Header));
  struct Case {
    Strings Arguments;
    int Status;
  };
  // check answers with status 2 where the other commands answer with 1, for the FIFO and the
  // device alike.
  for (const Case& c : {Case{{"check", "fifo"}, 2}, Case{{"export", "fifo"}, 1},
                        Case{{"bookings", "fifo"}, 1}, Case{{"repair", "fifo"}, 1},
                        Case{{"import", "planes.csv", "fifo"}, 1},
                        Case{{"check", "/dev/zero"}, 2}, Case{{"bookings", "/dev/zero"}, 1}}) {
    // Opening a FIFO for reading can block until a writer comes, and /dev/zero never ends, so a
    // command that went on to read either could hang. The deadline is there for that case.
    RunOptions options;
    options.Deadline = 10;
    const RunResult result = Run(c.Arguments, options);
    const std::string what = testing::PrintToString(c.Arguments);
    EXPECT_EQ(result.Status, c.Status) << what << result.Err;
    EXPECT_TRUE(Has(result.Err, ", not a regular file\n")) << what << result.Err;
  }
  EXPECT_TRUE(Has(Run({"check", "fifo"}).Err, "orvellan-base: fifo: a FIFO, not a regular file"));
}

TEST_F(HostileInput, ImportReadsAFifoOnceItsWriterComes) {
  ASSERT_EQ(mkfifo(Path("planes.csv").c_str(), 0600), 0);
  // The base starts empty, so afterwards the whole file must equal the one new record.
  WriteFile(Path("vorla.dat"), "");
  // The writer comes once the import reads, writes and goes; the import must
  // wait for it and take all it wrote. It gives up after a deadline, so a
  // failing import cannot hang the test.
  std::thread writer([this] {
    const std::string planes = std::string(Header) + "5,Oslo,1850,2:30,23:45,250,120\r\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int handle = -1;
    // Without a reader, a non-blocking open for writing fails at once with ENXIO instead of
    // waiting. Only that error is retried; another one ends the loop with a negative handle.
    while ((handle = open(Path("planes.csv").c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
           errno == ENXIO && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no reader yet
    if (handle < 0) return;
    // The text is far below 512 bytes, the least that POSIX lets a pipe take in one piece, so a
    // single write is enough.
    EXPECT_EQ(write(handle, planes.data(), planes.size()), static_cast<ssize_t>(planes.size()));
    // Closing the writing end gives the import its end of file; with the handle left open it would
    // go on waiting for more rows.
    close(handle);
  });
  const RunResult result = Run({"import", "planes.csv"});
  // Joined before the checks, since destroying a thread that is still joinable ends the whole
  // program.
  writer.join();
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(ReadFile(Path("vorla.dat")), Bytes(Plane(5, "Oslo")));
}

TEST_F(HostileInput, ControlBytesOfFilesAreShownEscapedInEveryMessage) {
  // Clears the screen, then sets the window title, which the final BEL closes.
  const std::string attack = "1\x1b[2J\x1b]0;pwn\x07";
  WriteFile(Path("vorla.dat"), "");
  WriteFile(Path("fields.csv"), std::string(Header) + attack + ",Oslo,1850,2:30,23:45,250,120\r\n");
  // The length is given because the text holds a zero byte, where a plain C string would end. 23
  // counts up to the J and leaves the line end out. The literal is split so that the 2 does not
  // become part of the hex escape.
  WriteFile(Path("header.csv"), std::string("number,dest\0ination,\x9b" "2J\r\n", 23));
  // This file holds only the JSON escape, so the ESC appears once the key is parsed; syntax.json
  // has the raw byte instead.
  WriteFile(Path("keys.json"), R"([{"gate\u001b[2J":1}])");
  WriteFile(Path("syntax.json"), "[\x1b[2J]");
  WriteFile(Path("vorla.txt"), "Name: Bo\r\nPassport number: 1\r\nPlane number: " + attack +
                                   "\r\nDestination: x\r\nDeparture: 1\r\nSeat: 1\r\n" +
                                   std::string(36, '-') + "\r\n");
  WriteFile(Path("\x1b[2J.dat"), "x");
  for (const Strings& arguments :
       {Strings{"import", "fields.csv"}, Strings{"import", "header.csv"},
        Strings{"import", "-f", "json", "keys.json"}, Strings{"import", "-f", "json", "syntax.json"},
        Strings{"bookings"}, Strings{"check", "\x1b[2J.dat"}}) {
    const RunResult result = Run(arguments);
    const std::string what = testing::PrintToString(arguments);
    EXPECT_EQ(result.Status, 1) << what;
    // Something must have been printed, or the checks for control bytes would pass on nothing.
    EXPECT_FALSE(result.Err.empty() && result.Out.empty()) << what;
    EXPECT_FALSE(HasControlBytes(result.Err)) << what << testing::PrintToString(result.Err);
    // Only the standard output of bookings is exempt; its standard error is held to the same rule
    // as the rest.
    EXPECT_FALSE(HasControlBytes(result.Out) && arguments[0] != "bookings") << what;
  }
  EXPECT_TRUE(Has(Run({"import", "fields.csv"}).Err, "\"1\\x1b[2J\\x1b]0;pwn\\x07\""));
  EXPECT_TRUE(Has(Run({"import", "header.csv"}).Err, "dest\\x00ination"));
  EXPECT_TRUE(Has(Run({"check", "\x1b[2J.dat"}).Out, "\\x1b[2J.dat: 0 records"));
}

TEST_F(HostileInput, JsonNumbersPastAnyRangeAreErrorsWithTheirPlace) {
  const std::string base = Bytes(Plane(1, "Oslo"));
  WriteFile(Path("vorla.dat"), base);
  // The largest double is about 1.8e308, so none of these numbers fits. They stand inside a plane,
  // directly in the array and alone.
  for (const std::string& text :
       {std::string(R"([{"number":2,"destination":"A","distance":1e309}])"),
        std::string("[-1e400]"), std::string("1e400")}) {
    WriteFile(Path("big.json"), text);
    const RunResult result = Run({"import", "-f", "json", "big.json"});
    EXPECT_EQ(result.Status, 1) << text << result.Err;
    EXPECT_TRUE(Has(result.Err, "big.json:1:")) << result.Err;
    EXPECT_TRUE(Has(result.Err, "number overflow")) << result.Err;
    EXPECT_EQ(ReadFile(Path("vorla.dat")), base);
  }
}

TEST_F(HostileInput, RepairOnAFullDiskKeepsTheOlderBackup) {
  std::string damaged;
  // Ten records of 35 bytes and the five bytes of the piece make 355, well past the limit of 100
  // set below.
  for (std::uint16_t number = 1; number <= 10; ++number) damaged += Bytes(Plane(number, "Oslo"));
  damaged += "piece";
  WriteFile(Path("vorla.dat"), damaged);
  WriteFile(Path("vorla.dat.bak"), "the backup of yesterday");
  RunOptions options;
  options.FileLimit = 100;  // the copy fails part way with EFBIG
  const RunResult result = Run({"repair"}, options);
  EXPECT_EQ(result.Status, 1);
  EXPECT_TRUE(Has(result.Err, "the base and any older backup are unchanged")) << result.Err;
  EXPECT_EQ(ReadFile(Path("vorla.dat.bak")), "the backup of yesterday");
  EXPECT_EQ(ReadFile(Path("vorla.dat")), damaged);
  std::vector<std::string> names;
  // The order of a directory listing is unspecified, hence the sort before the comparison.
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"vorla.dat", "vorla.dat.bak"}));  // no temporary left

  // The same repair without the limit succeeds, and only now does the damaged base take the place
  // of the older backup.
  EXPECT_EQ(Run({"repair"}).Status, 0);
  EXPECT_EQ(ReadFile(Path("vorla.dat.bak")), damaged);
}

}  // namespace
}  // namespace BaseToolTest
