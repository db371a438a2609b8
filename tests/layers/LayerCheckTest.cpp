/*
 * Runs LayerCheck::CheckTree over the project's own source tree and over small trees written to a
 * scratch folder. The project's tree must give no findings, but a checker that saw nothing would
 * pass that too, so the small trees show what it catches. SoundTree holds what must be let
 * through; a row of PlantedFaults replaces one of its files and names the one finding this must
 * give.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "LayerCheck.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

std::string Report(const std::vector<LayerCheck::Finding>& findings) {
  std::string report;
  for (const LayerCheck::Finding& finding : findings) report += LayerCheck::Describe(finding) + "\n";
  return report;
}

TEST(Layers, ProjectIncludesFollowTheLayerOrder) {
  const std::vector<LayerCheck::Finding> findings = LayerCheck::CheckTree(ORVELLAN_SOURCE_DIR);
  EXPECT_TRUE(findings.empty()) << Report(findings);
}

// A tree of two layers with a console-free library in each, a header
// without a library, a room below a layer's folder, and a test that may
// include anything. Its text header opens namespaces of its folder's own,
// names others only in a comment or a string; the os table's is a module's
// own, nested in its folder's.
using Files = std::map<std::string, std::string>;

// Some entries stand here because they must pass. Wide.cpp includes text/Text.h though orv_wide
// names only orv_stop, so links are to be followed through other libraries. In Text.h neither the
// quote in a char literal nor the digit separator of 1'000 may open a literal, and the alias fs
// declares no namespace. A change here also changes the trees of the planted faults.
const Files SoundTree = {
    {"os/CMakeLists.txt",
     "# the table stands alone\n"
     "add_library(orv_table STATIC Table.cpp)\n"
     "add_library(orv_screen STATIC\n  Screen.cpp)\n"
     "target_link_libraries(orv_screen PUBLIC orv_table)\n"},
    {"os/Table.h", "namespace Os::Table {}\n"},
    {"os/Table.cpp", "#include \"os/Table.h\"\n"},
    {"os/Screen.h", "#include <string>\n"},
    {"os/Screen.cpp", "#include \"os/Screen.h\"\n#include \"Table.h\"\n"},
    {"text/CMakeLists.txt",
     "add_library(orv_text STATIC Text.cpp)\n"
     "target_link_libraries(orv_text PUBLIC orv_table)\n"
     "add_library(orv_stop STATIC Stop.cpp)\n"
     "target_link_libraries(orv_stop PRIVATE orv_text orv_screen orv_room)\n"
     "add_library(orv_wide STATIC Wide.cpp)\n"
     "target_link_libraries(orv_wide PRIVATE orv_stop)\n"},
    {"text/room/CMakeLists.txt",
     "add_library(orv_room STATIC Room.cpp)\ntarget_link_libraries(orv_room PUBLIC orv_text)\n"},
    {"text/room/Room.h", ""},
    {"text/room/Room.cpp", "#include \"text/room/Room.h\"\n#include \"text/Text.h\"\n"},
    {"text/Wide.cpp", "#include \"text/Text.h\"\n"},
    {"text/Place.h", "#include \"os/Table.h\"\n"},
    {"text/Text.h",
     "// namespace Console {\n"
     "namespace Text::Parts {\nconstexpr const char* Shown = \"namespace Console {\";\n}\n"
     "namespace Text {\nnamespace {\nnamespace fs = std::filesystem;\n}\n"
     "constexpr char Quote = '\"';\nconstexpr long Large = 1'000;\n}  // namespace Text\n"},
    {"text/Text.cpp", "#include \"text/Text.h\"\n#include \"text/Place.h\"\n"},
    {"text/Stop.cpp",
     "#include \"text/Text.h\"\n#include \"os/Screen.h\"\n#include \"text/room/Room.h\"\n"},
    {"tests/AnyTest.cpp", "#include \"text/Stop.h\"\n#include \"os/Screen.h\"\n"},
};

struct Planted {
  const char* What;
  const char* File;
  const char* Text;  // the file's new content
  const char* Expected;  // the one finding, as described
};

const Planted PlantedFaults[] = {
    {"a lower layer includes a higher one", "os/Screen.cpp",
     "#include \"os/Screen.h\"\n#include \"text/Text.h\"\n",
     "os/Screen.cpp:2: includes text/Text.h: os may not include from text"},
    {"a header of a lower layer does it", "os/Screen.h", "#include <string>\n#include \"text/Place.h\"\n",
     "os/Screen.h:2: includes text/Place.h: os may not include from text"},
    {"a console-free library includes the console", "text/Text.cpp",
     "#include \"text/Text.h\"\n\n#include \"os/Screen.h\"\n",
     "text/Text.cpp:3: includes os/Screen.h of orv_screen, which orv_text does not link"},
    {"it does so through a header without a library", "text/Place.h",
     "#include \"os/Table.h\"\n#include \"os/Screen.h\"\n",
     "text/Text.cpp:2: includes os/Screen.h of orv_screen, which orv_text does not link "
     "(through text/Place.h)"},
    {"a library reaches a room only through another", "text/Wide.cpp",
     "#include \"text/Text.h\"\n#include \"text/room/Room.h\"\n",
     "text/Wide.cpp:2: includes text/room/Room.h of the room orv_room, which only a library that "
     "links it by name may include"},
    {"a library links upwards", "os/CMakeLists.txt",
     "add_library(orv_table STATIC Table.cpp)\nadd_library(orv_screen STATIC Screen.cpp)\n"
     "target_link_libraries(orv_screen PUBLIC orv_table orv_stop)\n",
     "os/CMakeLists.txt:3: orv_screen links orv_stop of the text layer, above its own (os)"},
    {"a file's names in another folder's namespace", "text/Text.h",
     "namespace Text {\n}\nnamespace Console {\n}\n",
     "text/Text.h:3: declares namespace Console; the code of text/ is in Text"},
    {"one nested in another folder's, past a raw string", "text/Text.cpp",
     "#include \"text/Text.h\"\nconst char* Sql = R\"x(\nnamespace Console {\n)x\";\n"
     "namespace Screens::Text {\n}\n",
     "text/Text.cpp:5: declares namespace Screens::Text; the code of text/ is in Text"},
};

class LayerCheckFixture : public testing::Test {
 protected:
  void SetUp() override {
    Root = ScratchFiles::MakeFolder("layers");
    // With an empty Root the trees would be written relative to the working folder; a fatal
    // failure here keeps the test body from running.
    ASSERT_FALSE(Root.empty());
  }
  void TearDown() override { ScratchFiles::Remove(Root); }

  void Write(const Files& files) {
    for (const auto& [name, text] : files) {
      fs::create_directories((Root / name).parent_path());
      // Binary keeps the line ends as given, and the temporary stream closes with the statement,
      // so the file is complete before CheckTree reads it.
      std::ofstream(Root / name, std::ios::binary) << text;
    }
  }

  fs::path Root;
};

TEST_F(LayerCheckFixture, SoundTreeHasNoFindings) {
  Write(SoundTree);
  const std::vector<LayerCheck::Finding> findings = LayerCheck::CheckTree(Root);
  EXPECT_TRUE(findings.empty()) << Report(findings);
}

TEST_F(LayerCheckFixture, EachPlantedFaultIsNamedWithItsFileAndLine) {
  for (const Planted& planted : PlantedFaults) {
    SCOPED_TRACE(planted.What);
    Files files = SoundTree;
    files[planted.File] = planted.Text;
    // Write replaces only the files it is given, so one planted outside SoundTree would otherwise
    // stay for the next row.
    fs::remove_all(Root);
    Write(files);
    const std::vector<LayerCheck::Finding> findings = LayerCheck::CheckTree(Root);
    // Exactly one: a fault told twice fails as well, and front() below needs an element. A failure
    // here ends the loop, while a wrong text below lets the next rows run.
    ASSERT_EQ(findings.size(), 1u) << Report(findings);
    // Only the beginning is compared, so a description may go on after Expected.
    EXPECT_EQ(LayerCheck::Describe(findings.front()).substr(0, std::string(planted.Expected).size()),
              planted.Expected);
  }
}

}  // namespace
