// A repair and a copy killed part way, then the next command: it settles
// the step from its journal, and leaves alone a journal that came with a
// folder copied by hand.
#include <filesystem>
#include <string>

#include "BaseToolHarness.h"

namespace BaseToolTest {
namespace {

namespace fs = std::filesystem;

const std::string TwoPlanes = Bytes(Plane(1, "Oslo")) + Bytes(Plane(2, "Rome"));

RunOptions KilledAtRename(int nth) {
  RunOptions options;
  options.Environment = {"ORVELLAN_FAULT=kind=rename,nth=" + std::to_string(nth) + ",errno=kill"};
  return options;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Killed with the base cut and its copy not yet the backup.
TEST_F(ToolFolder, ARepairCutShortIsFinishedOnlyBesideItsOwnBase) {
  WriteFile(Path("vorla.dat"), TwoPlanes + "piece");
  WriteFile(Path("vorla.dat.bak"), "the backup of yesterday");
  ASSERT_EQ(Run({"repair"}, KilledAtRename(1)).Status, -1);
  ASSERT_TRUE(fs::exists(Path("vorla.dat-repair")));

  // The same files as another base: new inodes, so the journal is not theirs.
  const fs::path elsewhere = Folder / "elsewhere";
  fs::create_directory(elsewhere);
  for (const char* name : {"vorla.dat", "vorla.dat.bak", "vorla.dat-repair", "vorla.dat.bak.copying"})
    fs::copy_file(Path(name), elsewhere / name);
  const RunResult foreign = Run({"check", (elsewhere / "vorla.dat").string()});
  EXPECT_EQ(foreign.Status, 1);
  EXPECT_TRUE(Has(foreign.Err, "records another base")) << foreign.Err;
  EXPECT_TRUE(fs::exists(elsewhere / "vorla.dat-repair"));
  EXPECT_EQ(ReadFile(elsewhere / "vorla.dat.bak"), "the backup of yesterday");

  const RunResult own = Run({"check"});
  EXPECT_EQ(own.Status, 0) << own.Err;
  EXPECT_TRUE(Has(own.Err, "a repair cut short was finished")) << own.Err;
  EXPECT_EQ(ReadFile(Path("vorla.dat")), TwoPlanes);
  EXPECT_EQ(ReadFile(Path("vorla.dat.bak")), TwoPlanes + "piece");
  EXPECT_FALSE(fs::exists(Path("vorla.dat-repair")));
  EXPECT_FALSE(fs::exists(Path("vorla.dat.bak.copying")));
}

// Killed with the log in place and the base not: the same copy again
// begins afresh and makes both whole.
TEST_F(ToolFolder, ACopyCutShortIsUndoneAndTheSameCopyMakesItWhole) {
  const std::string log = "a log of the source\r\n";
  fs::create_directory(Path("from"));
  WriteFile(Path("from/vorla.dat"), TwoPlanes);
  WriteFile(Path("from/vorla.txt"), log);
  fs::create_directory(Path("to"));
  ASSERT_EQ(Run({"copy", "from/vorla.dat", "to/vorla.dat"}, KilledAtRename(2)).Status, -1);
  ASSERT_EQ(ReadFile(Path("to/vorla.txt")), log);

  const RunResult again = Run({"copy", "from/vorla.dat", "to/vorla.dat"});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_TRUE(Has(again.Err, "a copy cut short was undone")) << again.Err;
  EXPECT_EQ(ReadFile(Path("to/vorla.dat")), TwoPlanes);
  EXPECT_EQ(ReadFile(Path("to/vorla.txt")), log);
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("to")), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace BaseToolTest
