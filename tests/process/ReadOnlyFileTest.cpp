// A file with no write permission bit for anyone is read-only for the desk
// whoever runs it: root as well as any other user gets 5, and the file stays.
#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "screens/StopCodes.h"
#include "storage/file/BaseFile.h"
#include "storage/file/TextFile.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// The code the body gives, run in a child process, as root or as the
// unprivileged user.
int ResultInChild(bool unprivileged, const std::function<std::uint16_t()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    // Not root already is unprivileged: nothing to switch.
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0))
      _exit(250);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class ReadOnlyFileTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // CI runs the suite as root, so there both cases run; a developer who is
    // not root can only be the unprivileged one.
    if (!GetParam() && geteuid() != 0) GTEST_SKIP() << "the root case needs root";
    directory = ScratchFiles::MakeFolder("readonly");
    ASSERT_FALSE(directory.empty());
    // The unprivileged user must reach the files, and no more.
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    path = (directory / "file").string();
    std::ofstream(path, std::ios::binary) << Contents;
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  }
  void TearDown() override { fs::remove_all(directory); }

  static constexpr const char* Contents = "thirty-five bytes of a plane record";
  fs::path directory;
  std::string path;
};

TEST_P(ReadOnlyFileTest, TheBaseIsRefusedWith5) {
  EXPECT_EQ(ResultInChild(GetParam(), [&] {
              Storage::File::BaseFileState file;
              Storage::File::BindBase(file, path);
              return Screens::StopCodeOf(Storage::File::OpenBase(file));
            }),
            Screens::Code::AccessDenied);
  EXPECT_EQ(ScratchFiles::ReadWhole(path), Contents);
}

// As the booking chooses: extended when it exists, created otherwise.
TEST_P(ReadOnlyFileTest, TheLogCountsAsAbsentAndIsNotCreatedOverIt) {
  EXPECT_EQ(ResultInChild(GetParam(), [&] {
              if (Storage::File::WritableFileExists(path)) _exit(251);
              Storage::File::TextFile log;
              Storage::File::BindFile(log, path);
              if (const Storage::Status opened = Storage::File::RewriteFile(log); Storage::Failed(opened))
                return Screens::StopCodeOf(opened);
              log.Pending = "Name: Ann";
              return Screens::StopCodeOf(Storage::File::CloseFile(log));
            }),
            Screens::Code::AccessDenied);
  EXPECT_EQ(ScratchFiles::ReadWhole(path), Contents);
}

TEST_P(ReadOnlyFileTest, TheLogIsNotExtended) {
  EXPECT_EQ(ResultInChild(GetParam(), [&] {
              Storage::File::TextFile log;
              Storage::File::BindFile(log, path);
              return Screens::StopCodeOf(Storage::File::AppendFile(log));
            }),
            Screens::Code::AccessDenied);
  EXPECT_EQ(ScratchFiles::ReadWhole(path), Contents);
}

// The companion command's readers need no write access, and take no
// directory for a base.
TEST_P(ReadOnlyFileTest, TheBaseOpensForReadingOnly) {
  EXPECT_EQ(ResultInChild(GetParam(), [&] {
              Storage::File::BaseFileState file;
              Storage::File::BindBase(file, path);
              if (Storage::Failed(Storage::File::OpenBaseForReading(file)) || file.Size != 35) _exit(252);
              Storage::RecordBytes bytes{};
              if (Storage::Failed(Storage::File::ReadRecord(file, bytes))) _exit(254);
              (void)Storage::File::CloseBase(file);
              Storage::File::BindBase(file, directory.string());
              if (Storage::File::OpenBaseForReading(file).Error != EISDIR || file.Open) _exit(253);
              return std::uint16_t{0};
            }),
            0);
}

INSTANTIATE_TEST_SUITE_P(Users, ReadOnlyFileTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Unprivileged" : "Root");
                         });

// Only a file with no write bit at all is refused: root still writes one that
// only its owner may write.
TEST(ReadOnlyFile, AnyWriteBitLetsRootOpenTheBase) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const ScratchFiles::Folder folder("readonly");
  ASSERT_FALSE(folder.Path.empty());
  const std::string path = (folder.Path / "vorla.dat").string();
  std::ofstream(path) << "";
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  EXPECT_EQ(ResultInChild(false, [&] {
              Storage::File::BaseFileState file;
              Storage::File::BindBase(file, path);
              return Screens::StopCodeOf(Storage::File::OpenBase(file));
            }),
            0);
}

}  // namespace
