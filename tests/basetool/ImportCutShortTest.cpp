// An import cut short by a kill or a signal while it writes: the base ends
// up exactly as it was or exactly with every new plane, never in between.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/basetool/PlaneExport.h"
#include "storage/journal/BaseJournal.h"
#include "BaseToolHarness.h"

namespace BaseToolTest {
namespace {

namespace fs = std::filesystem;

// Large enough that the write takes many system calls and a flush of
// megabytes, so a kill can land inside it.
constexpr int Rows = 200'000;

struct Import {
  std::string Csv;
  std::string Records;  // what a complete import appends
};

const Import& BigImport() {
  static const Import planes = [] {
    Import made;
    made.Csv = BaseTool::PlaneCsvHeader();
    for (int i = 0; i < Rows; ++i) {
      const Storage::PlaneRecord plane =
          Plane(static_cast<std::uint16_t>(i % 60000 + 1000), "Paris");
      made.Csv += BaseTool::PlaneCsvRow(plane);
      made.Records += Bytes(plane);
    }
    return made;
  }();
  return planes;
}

// Two whole records and a trailing piece, which the append writes over.
const std::string OldWhole = Bytes(Plane(1, "Oslo")) + Bytes(Plane(2, "Rome"));
const std::string OldBase = OldWhole + "piece";

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::uint64_t SizeOf(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Polls until the condition holds while the child still runs (true), or the
// child ends or the deadline passes first (false). The child is not reaped.
bool WhileRunning(pid_t child, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child)
      return false;
  }
  return false;
}

class ImportCutShort : public ToolFolder {
 protected:
  void SetUp() override {
    ToolFolder::SetUp();
    WriteFile(Path("vorla.dat"), OldBase);
    WriteFile(Path("planes.csv"), BigImport().Csv);
  }
  fs::path Base() const { return Path("vorla.dat"); }
  fs::path Journal() const { return Path("vorla.dat-journal"); }
  bool IsOld() const { return ReadFile(Base()) == OldBase; }
  bool IsComplete() const { return ReadFile(Base()) == OldWhole + BigImport().Records; }
};

struct KillPoint {
  const char* Name;
  double Written;  // of the new bytes; below 0: as soon as the journal is there
  std::vector<std::string> Next;  // the command run after the kill
};

// Killed at several points of the write, each time followed by another
// command: whichever runs next puts the base back before it does anything.
TEST_F(ImportCutShort, AKillAtAnyPointIsUndoneByTheNextCommand) {
  WriteFile(Path("empty.csv"), BaseTool::PlaneCsvHeader());
  const std::vector<KillPoint> points = {
      {"journal made", -1, {"check"}},
      {"a quarter written", 0.25, {"export"}},
      {"half written", 0.5, {"init"}},
      {"three quarters written", 0.75, {"import", "empty.csv"}},
      {"all written", 1.0, {"bookings"}},
  };
  int cutShort = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.Name);
    WriteFile(Base(), OldBase);
    const std::uint64_t target =
        OldWhole.size() +
        static_cast<std::uint64_t>(std::max(0.0, point.Written) * BigImport().Records.size());
    const pid_t child = Start({"import", "planes.csv"});
    WhileRunning(child, [&] {
      return point.Written < 0 ? fs::exists(Journal()) : SizeOf(Base()) >= target;
    });
    kill(child, SIGKILL);
    Wait(child);
    const bool halfDone = fs::exists(Journal());
    if (halfDone) ++cutShort;

    const RunResult next = Run(point.Next);
    EXPECT_FALSE(fs::exists(Journal()));
    EXPECT_TRUE(IsOld() || IsComplete()) << "size " << SizeOf(Base());
    if (halfDone && SizeOf(Base()) != OldBase.size()) ADD_FAILURE() << "not undone";
    if (halfDone && !IsOld()) ADD_FAILURE() << "a journal left yet the import kept";
    if (halfDone && point.Written > 0) {
      EXPECT_TRUE(Has(next.Err, "vorla.dat: an import cut short was undone; the base is back to "
                                "its 2 records"))
          << next.Err;
    }
  }
  // Else no kill landed inside the write, and nothing here was tried.
  EXPECT_GE(cutShort, 2);
}

// The break and SIGTERM while the records are written: the base is put back
// at once, with a message and status 1. A signal that comes only after the
// import has ended finds it whole; such a try proves nothing and is repeated.
TEST_F(ImportCutShort, ABreakOrSigtermPutsTheBaseBackAtOnce) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    bool landed = false;
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
      WriteFile(Base(), OldBase);
      const pid_t child = Start({"import", "planes.csv"});
      ASSERT_TRUE(WhileRunning(child, [&] { return SizeOf(Base()) > OldBase.size(); }));
      kill(child, signal);
      const RunResult result = Wait(child);
      EXPECT_FALSE(fs::exists(Journal()));
      if (result.Status != 1 && IsComplete()) continue;  // too late: the import was done
      landed = true;
      EXPECT_EQ(result.Status, 1) << result.Err;
      EXPECT_TRUE(Has(result.Err, "orvellan-base: vorla.dat: import interrupted by "))
          << result.Err;
      EXPECT_TRUE(Has(result.Err, "the base is back to its 2 records, nothing imported"))
          << result.Err;
      EXPECT_TRUE(IsOld()) << "size " << SizeOf(Base());
    }
    EXPECT_TRUE(landed) << "no signal came while the import was writing";
  }
}

// A journal that is not whole was never acted on: the append had not begun.
TEST_F(ImportCutShort, ATornJournalLeavesTheBaseAlone) {
  for (const std::string& journal : {std::string(), std::string("ORVJRNL1\x07\x00", 10)}) {
    WriteFile(Journal(), journal);
    const RunResult result = Run({"export"});
    EXPECT_FALSE(Has(result.Err, "undone")) << result.Err;
    EXPECT_FALSE(fs::exists(Journal()));
    EXPECT_TRUE(IsOld());
  }
}

// copy names its bases itself: an import cut short in the source is undone
// before it is read, wherever the source lies.
TEST_F(ImportCutShort, CopyUndoesAnImportCutShortInItsSource) {
  fs::create_directory(Path("src"));
  fs::create_directory(Path("dst"));
  const std::string source = Path("src/vorla.dat").string();
  WriteFile(source, OldWhole);
  int journal = -1;
  ASSERT_FALSE(Storage::Failed(
      Storage::Journal::BeginAppend(source, OldWhole.size(), "", Bytes(Plane(3, "Bern")), journal)));
  ::close(journal);  // as a kill would leave it
  WriteFile(source, OldWhole + Bytes(Plane(3, "Bern")));

  const RunResult result = Run({"copy", source, Path("dst/vorla.dat").string()});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(ReadFile(Path("dst/vorla.dat")), OldWhole);
  EXPECT_EQ(ReadFile(source), OldWhole);
  EXPECT_FALSE(fs::exists(Storage::Journal::JournalName(source)));
}

TEST_F(ImportCutShort, ACompleteImportLeavesNoJournal) {
  const RunResult result = Run({"import", "planes.csv"});
  EXPECT_EQ(result.Status, 0) << result.Err.substr(0, 500);
  EXPECT_TRUE(IsComplete());
  EXPECT_FALSE(fs::exists(Journal()));
}

// A base of more than 2^32 records, as a sparse file: the import appends after
// the last of them and counts them all.
TEST_F(ImportCutShort, AppendsAfterRecord2To32AndCountsPastIt) {
  constexpr std::uint64_t Count = (std::uint64_t{1} << 32) + 5;
  fs::resize_file(Base(), Count * Storage::RecordSize);
  WriteFile(Path("one.csv"),
            BaseTool::PlaneCsvHeader() + BaseTool::PlaneCsvRow(Plane(4242, "Lima")));
  const RunResult result = Run({"import", "one.csv"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_TRUE(Has(result.Out, "appended 1 plane, now 4294967302 records")) << result.Out;
  EXPECT_EQ(SizeOf(Base()), (Count + 1) * Storage::RecordSize);
  std::ifstream in(Base(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(Count * Storage::RecordSize));
  std::string last(Storage::RecordSize, '\0');
  in.read(last.data(), static_cast<std::streamsize>(last.size()));
  EXPECT_EQ(last, Bytes(Plane(4242, "Lima")));
}

}  // namespace
}  // namespace BaseToolTest
