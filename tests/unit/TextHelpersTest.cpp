/*
 * Checks four small Dialog helpers by their exact results: padding, decimal text, repeated
 * characters and a file probe. The first three are plain calls compared through View() or Length.
 * The probe needs real files, so its fixture makes a fresh temporary folder before the test and
 * deletes it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "screens/KeyChoice.h"
#include "screens/TextHelpers.h"
#include "storage/IoResult.h"

namespace {

TEST(PadRight, PadsShortCutsLong) {
  EXPECT_EQ(Dialog::PadRight("Paris", 12).View(), "Paris       ");
  EXPECT_EQ(Dialog::PadRight("Rio de Janeiro ABCDEF", 12).View(), "Rio de Janei");
  EXPECT_EQ(Dialog::PadRight("Oslo", 4).View(), "Oslo");
  EXPECT_EQ(Dialog::PadRight("anything", 0).View(), "");
}

TEST(NumberText, DecimalWithoutPadding) {
  EXPECT_EQ(Dialog::NumberText(0).View(), "0");
  // The lowest 32-bit value is written as a difference because 2147483648 alone does not fit an
  // int.
  EXPECT_EQ(Dialog::NumberText(65535).View(), "65535");
  EXPECT_EQ(Dialog::NumberText(-2147483647 - 1).View(), "-2147483648");
}

TEST(RepeatChar, CountsFromZeroTo255) {
  EXPECT_EQ(Dialog::RepeatChar('x', 0).Length, 0);
  EXPECT_EQ(Dialog::RepeatChar(' ', 255).View(), std::string(255, ' '));
}

class FileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array; afterwards it
    // holds the folder's real name.
    char pattern[] = "/tmp/orvellan-exists-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + Folder + "'").c_str()); }
  std::string Folder;
};

TEST_F(FileExistsTest, AnswersWithoutChangingAnythingOrLeavingAResult) {
  const std::string file = Folder + "/log.txt";
  EXPECT_FALSE(Dialog::FileExists(file));
  EXPECT_EQ(access(file.c_str(), F_OK), -1) << "the probe created the file";
  std::ofstream(file) << "abc";
  EXPECT_TRUE(Dialog::FileExists(file));
  struct stat status;
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 3);
  EXPECT_FALSE(Dialog::FileExists(Folder)) << "a directory is no file to write";
  EXPECT_FALSE(Runtime::ResultPending());
}

}  // namespace
