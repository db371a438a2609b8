#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "LayerCheck.h"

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
// without a library, and a test that may include anything.
using Files = std::map<std::string, std::string>;

const Files SoundTree = {
    {"console/CMakeLists.txt",
     "# the table stands alone\n"
     "add_library(orv_table STATIC Table.cpp)\n"
     "add_library(orv_screen STATIC\n  Screen.cpp)\n"
     "target_link_libraries(orv_screen PUBLIC orv_table)\n"},
    {"console/Table.h", ""},
    {"console/Table.cpp", "#include \"console/Table.h\"\n"},
    {"console/Screen.h", "#include <string>\n"},
    {"console/Screen.cpp", "#include \"console/Screen.h\"\n#include \"Table.h\"\n"},
    {"runtime/CMakeLists.txt",
     "add_library(orv_text STATIC Text.cpp)\n"
     "target_link_libraries(orv_text PUBLIC orv_table)\n"
     "add_library(orv_stop STATIC Stop.cpp)\n"
     "target_link_libraries(orv_stop PRIVATE orv_text orv_screen)\n"},
    {"runtime/Place.h", "#include \"console/Table.h\"\n"},
    {"runtime/Text.h", ""},
    {"runtime/Text.cpp", "#include \"runtime/Text.h\"\n#include \"runtime/Place.h\"\n"},
    {"runtime/Stop.cpp", "#include \"runtime/Text.h\"\n#include \"console/Screen.h\"\n"},
    {"tests/AnyTest.cpp", "#include \"runtime/Stop.h\"\n#include \"console/Screen.h\"\n"},
};

struct Planted {
  const char* What;
  const char* File;
  const char* Text;  // the file's new content
  const char* Expected;  // the one finding, as described
};

const Planted PlantedFaults[] = {
    {"a lower layer includes a higher one", "console/Screen.cpp",
     "#include \"console/Screen.h\"\n#include \"runtime/Text.h\"\n",
     "console/Screen.cpp:2: includes runtime/Text.h: console may not include from runtime"},
    {"a header of a lower layer does it", "console/Screen.h", "#include <string>\n#include \"runtime/Place.h\"\n",
     "console/Screen.h:2: includes runtime/Place.h: console may not include from runtime"},
    {"a console-free library includes the console", "runtime/Text.cpp",
     "#include \"runtime/Text.h\"\n\n#include \"console/Screen.h\"\n",
     "runtime/Text.cpp:3: includes console/Screen.h of orv_screen, which orv_text does not link"},
    {"it does so through a header without a library", "runtime/Place.h",
     "#include \"console/Table.h\"\n#include \"console/Screen.h\"\n",
     "runtime/Text.cpp:2: includes console/Screen.h of orv_screen, which orv_text does not link "
     "(through runtime/Place.h)"},
    {"a library links upwards", "console/CMakeLists.txt",
     "add_library(orv_table STATIC Table.cpp)\nadd_library(orv_screen STATIC Screen.cpp)\n"
     "target_link_libraries(orv_screen PUBLIC orv_table orv_stop)\n",
     "console/CMakeLists.txt:3: orv_screen links orv_stop of the runtime layer, above its own (console)"},
};

class LayerCheckFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvellan-layers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Root = pattern;
  }
  void TearDown() override { fs::remove_all(Root); }

  void Write(const Files& files) {
    for (const auto& [name, text] : files) {
      fs::create_directories((Root / name).parent_path());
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
    fs::remove_all(Root);
    Write(files);
    const std::vector<LayerCheck::Finding> findings = LayerCheck::CheckTree(Root);
    ASSERT_EQ(findings.size(), 1u) << Report(findings);
    EXPECT_EQ(LayerCheck::Describe(findings.front()).substr(0, std::string(planted.Expected).size()),
              planted.Expected);
  }
}

}  // namespace
