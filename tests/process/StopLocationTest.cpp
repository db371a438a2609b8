#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "screens/IoResult.h"
#include "screens/RunTimeStop.h"

namespace {

using Screens::LocationOf;
using Screens::StopLocation;
using Screens::StopMessage;

TEST(StopLocation, MessageHasThreeDigitsAndFourHexDigitsEach) {
  EXPECT_EQ(StopMessage(2, {0x0102, 0x001F}), "Runtime error 002 at 0102:001F.\r\n");
  EXPECT_EQ(StopMessage(106, {0xABCD, 0}), "Runtime error 106 at ABCD:0000.\r\n");
  EXPECT_EQ(StopMessage(202, {0xFFFF, 0xFFFF}), "Runtime error 202 at FFFF:FFFF.\r\n");
}

TEST(StopLocation, PlacesInOneFileShareTheModule) {
  const Screens::SourcePlace first = Screens::Here();
  const Screens::SourcePlace second = Screens::Here();
  const StopLocation a = LocationOf(first);
  const StopLocation b = LocationOf(second);
  EXPECT_EQ(a.Module, b.Module);
  EXPECT_NE(a.Place, b.Place);
  EXPECT_EQ(a.Place, first.Line);
  EXPECT_EQ(LocationOf(first).Module, a.Module) << "stable";
}

// Takes its place the way CheckIo does: a default argument built by Here().
Screens::SourcePlace PlaceOfCall(Screens::SourcePlace where = Screens::Here()) { return where; }

TEST(StopLocation, DefaultArgumentGivesTheCallersFileAndLine) {
  const std::uint32_t line = __LINE__ + 1;
  const Screens::SourcePlace place = PlaceOfCall();
  EXPECT_EQ(place.Line, line);
  EXPECT_TRUE(std::string_view(place.File).ends_with("StopLocationTest.cpp")) << place.File;
}

// Runs CheckIo with code pending in a child whose standard output is a
// pipe; gives the exit status and what the child wrote.
std::pair<int, std::string> CheckInChild(std::uint16_t code, Screens::SourcePlace where) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {-1, ""};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    if (code != 0) Screens::SetResult(code);
    Screens::CheckIo(where);
    ::_exit(99);
  }
  ::close(pipeEnds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(StopLocation, CheckIoStopsOnAPendingResult) {
  const Screens::SourcePlace here = Screens::Here();
  EXPECT_EQ(CheckInChild(106, here),
            std::make_pair(106, StopMessage(106, LocationOf(here))));
  EXPECT_EQ(CheckInChild(0, here), std::make_pair(99, std::string()));
}

}  // namespace
