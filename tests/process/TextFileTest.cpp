#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "screens/StopCodes.h"
#include "storage/file/TextFile.h"
#include "ScratchFiles.h"

namespace {

using namespace Storage::File;
namespace fs = std::filesystem;

// The first failure among the calls since the last look, as a program that
// checks after a few steps would see it.
Storage::Status Noted;
void Note(const Storage::Status& status) {
  if (!Storage::Failed(Noted)) Noted = status;
}
std::uint16_t Taken() {
  const std::uint16_t code = Screens::StopCodeOf(Noted);
  Noted = {};
  return code;
}

class TextFileTest : public testing::Test {
 protected:
  void SetUp() override {
    Noted = {};
    directory = ScratchFiles::MakeFolder("textfile");
    ASSERT_FALSE(directory.empty());
    BindFile(file, (directory / "vorla.txt").string());
  }
  void TearDown() override {
    fs::remove_all(directory);
  }

  void Store(const std::string& bytes) {
    std::ofstream(file.Name, std::ios::binary) << bytes;
  }
  std::string Stored() const { return ScratchFiles::ReadWhole(file.Name); }

  fs::path directory;
  TextFile file;
};

TEST_F(TextFileTest, AppendWritesWhereTheMarkOrTheEndIs) {
  struct AppendCase {
    std::string Before;
    std::string After;
  };
  const std::string mark(1, '\x1a');
  const AppendCase cases[] = {
      {"", "New\r\n"},
      {"Old\r\n" + mark, "Old\r\nNew\r\n"},
      {"Old", "OldNew\r\n"},
      // Only trailing marks end the text: one with text after it is data.
      {"Old" + mark + "junk" + mark, "Old" + mark + "junkNew\r\n"},
      {"Old" + mark + "junk", "Old" + mark + "junkNew\r\n"},
      {"Old" + std::string(300, '\x1a'), "OldNew\r\n"},
      {std::string(300, '\x1a'), "New\r\n"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "file of " << c.Before.size() << " bytes");
    Store(c.Before);
    Note(AppendFile(file));
    ASSERT_TRUE(file.Open);
    EXPECT_EQ(Stored(), c.Before) << "nothing changes before the close";
    file.Pending += "New\r\n";
    Note(CloseFile(file));
    EXPECT_FALSE(file.Open);
    EXPECT_EQ(Taken(), 0);
    EXPECT_EQ(Stored(), c.After);
  }
}

TEST_F(TextFileTest, AppendWithNothingWrittenStillRemovesTheMark) {
  Store("Old\x1a");
  Note(AppendFile(file));
  Note(CloseFile(file));
  EXPECT_EQ(Taken(), 0);
  EXPECT_EQ(Stored(), "Old");
}

// Two opens of one file, as two desks on one folder have them: each close
// lands after what the other wrote, not where the file ended at its open.
TEST_F(TextFileTest, ClosesLandAfterWhatAnotherOpenWroteMeanwhile) {
  struct Case {
    const char* Name;
    bool Exists;
    std::string Before;
    std::string After;
  };
  const Case cases[] = {
      {"plain end", true, "Old\r\n", "Old\r\nTwoOne"},
      {"mark at the end", true, "Old\r\n\x1a", "Old\r\nTwoOne"},
      // Both saw no file: the second create must not cut the first's text.
      {"both created it", false, "", "TwoOne"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(file.Name);
    if (c.Exists) Store(c.Before);
    TextFile second;
    BindFile(second, file.Name);
    if (c.Exists) {
      Note(AppendFile(file));
      Note(AppendFile(second));
    } else {
      Note(CreateFile(file));
      Note(CreateFile(second));
    }
    ASSERT_TRUE(file.Open && second.Open);
    second.Pending += "Two";
    Note(CloseFile(second));
    file.Pending += "One";
    Note(CloseFile(file));
    EXPECT_EQ(Taken(), 0);
    EXPECT_EQ(Stored(), c.After);
  }
}

// The program that made the file removes it again when nothing went into it;
// another that opened it meanwhile must not lose its text with the name.
TEST_F(TextFileTest, TextOfAnOpenWhoseFileItsMakerRemovedGoesToTheFileMadeAgain) {
  TextFile second;
  BindFile(second, file.Name);
  Note(CreateFile(file));
  Note(CreateFile(second));
  ASSERT_TRUE(file.Open && second.Open);
  ASSERT_TRUE(file.Created);
  ASSERT_FALSE(second.Created);
  Note(DiscardFile(file));
  EXPECT_FALSE(fs::exists(file.Name)) << "made by the first open and left empty";
  second.Pending += "Two";
  Note(CloseFile(second));
  EXPECT_EQ(Taken(), 0);
  EXPECT_EQ(Stored(), "Two");
}

// Taking a text back must never cut what another program appended after it.
TEST_F(TextFileTest, TakeBackLeavesATextThatAnotherWasAppendedAfter) {
  Store("Old");
  TextFile second;
  BindFile(second, file.Name);
  Note(AppendFile(file));
  Note(AppendFile(second));
  file.Pending += "One";
  Note(CloseFile(file));
  second.Pending += "Two";
  Note(CloseFile(second));
  Note(TakeBack(file));
  EXPECT_EQ(Taken(), 0);
  EXPECT_EQ(Stored(), "OldOneTwo");
  Note(TakeBack(second));
  EXPECT_EQ(Taken(), 0);
  EXPECT_EQ(Stored(), "OldOne");
}

// Taking a text back touches only that text in the file it went to. Of the
// same length as it left the file, but cut and written again since, or
// another file put under the name: left as it is.
TEST_F(TextFileTest, TakeBackPutsBackOnlyItsOwnText) {
  enum class Then { Nothing, WrittenAgain, Replaced };
  struct Case {
    const char* Name;
    bool Exists;
    Then Meanwhile;
    std::string Left;  // empty: no file left
  };
  const Case cases[] = {
      {"nothing since", true, Then::Nothing, "Old\x1a"},
      {"made by the open, nothing since", false, Then::Nothing, ""},
      {"cut and written again", true, Then::WrittenAgain, "OldTwo"},
      {"another file under the name", true, Then::Replaced, "OldTwo"},
      {"another file under the name of one it made", false, Then::Replaced, "Two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(file.Name);
    if (c.Exists) Store("Old\x1a");
    Note(c.Exists ? AppendFile(file) : CreateFile(file));
    file.Pending += "One";
    Note(CloseFile(file));
    const std::string same = c.Exists ? "OldTwo" : "Two";
    if (c.Meanwhile == Then::WrittenAgain) {
      TextFile second;
      BindFile(second, file.Name);
      Note(RewriteFile(second));
      second.Pending = same;
      Note(CloseFile(second));
    } else if (c.Meanwhile == Then::Replaced) {
      const fs::path other = directory / "other.txt";
      std::ofstream(other, std::ios::binary) << same;
      fs::rename(other, file.Name);
    }
    Note(TakeBack(file));
    EXPECT_EQ(Taken(), 0);
    EXPECT_EQ(fs::exists(file.Name), !c.Left.empty());
    if (!c.Left.empty()) {
      EXPECT_EQ(Stored(), c.Left);
    }
  }
}

TEST_F(TextFileTest, DiscardLeavesTheFileAsItWas) {
  Store("Old\x1a");
  Note(AppendFile(file));
  file.Pending += "New";
  Note(DiscardFile(file));
  EXPECT_FALSE(file.Open);
  EXPECT_EQ(Taken(), 0);
  EXPECT_EQ(Stored(), "Old\x1a");
}

TEST_F(TextFileTest, RewriteCreatesOrEmptiesTheFile) {
  Note(RewriteFile(file));
  ASSERT_TRUE(file.Open);
  Note(CloseFile(file));
  EXPECT_EQ(Taken(), 0);
  EXPECT_TRUE(fs::exists(file.Name));
  EXPECT_EQ(Stored(), "");

  Store("Old contents\x1a");
  Note(RewriteFile(file));
  EXPECT_EQ(Stored(), "");
  file.Pending += "New";
  Note(CloseFile(file));
  EXPECT_EQ(Taken(), 0);
  EXPECT_EQ(Stored(), "New");
}

TEST_F(TextFileTest, OpenFailuresLeaveTheirCode) {
  Note(AppendFile(file));
  EXPECT_EQ(Taken(), Screens::Code::FileNotFound);
  EXPECT_FALSE(file.Open);
  EXPECT_FALSE(fs::exists(file.Name));

  Note(CloseFile(file));
  EXPECT_EQ(Taken(), Screens::Code::FileNotOpen);

  fs::create_directory(file.Name);
  Note(AppendFile(file));
  EXPECT_EQ(Taken(), Screens::Code::AccessDenied);
  Note(RewriteFile(file));
  EXPECT_EQ(Taken(), Screens::Code::AccessDenied);
  EXPECT_FALSE(file.Open);
}

// Runs an append of text under a file-size limit in a child process and
// gives the child's result code.
int AppendUnderLimit(TextFile file, const std::string& text, rlim_t limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(250);
    if (Storage::Failed(AppendFile(file))) ::_exit(251);
    file.Pending += text;
    ::_exit(Screens::StopCodeOf(CloseFile(file)));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TextFileTest, AShortWriteLeavesTheFileAsItWas) {
  const std::string cases[] = {
      "Old entry\r\n",
      "Old entry\r\n\x1a" "after the mark",  // the write covers the mark first
  };
  for (const std::string& before : cases) {
    SCOPED_TRACE(testing::Message() << "file of " << before.size() << " bytes");
    Store(before);
    EXPECT_EQ(AppendUnderLimit(file, std::string(200, 'x'), before.size() + 5), Screens::Code::DiskWrite);
    EXPECT_EQ(Stored(), before);
  }
}

TEST_F(TextFileTest, TheProbeAnswersWithoutChangingAnything) {
  EXPECT_FALSE(WritableFileExists(file.Name));
  EXPECT_FALSE(fs::exists(file.Name)) << "the probe created the file";
  Store("abc");
  EXPECT_TRUE(WritableFileExists(file.Name));
  EXPECT_EQ(Stored(), "abc");
  EXPECT_FALSE(WritableFileExists(directory.string())) << "a directory is no file to write";
}

}  // namespace
