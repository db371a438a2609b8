// Bookings per second from 1, 2, 4, 8 and 16 desks (and 8 on one plane),
// each desk a process of its own making the booking's own steps (the search
// of a 1,000-record base, the log's open, the commit), beside the embedded
// SQL peer doing the same booking on the same disk, and beside the rate at
// which that many processes can flush the disk with fdatasync: a booking of
// F flushes can reach at most that rate divided by F. The three take turns
// in every round, so each sees the same load of a shared disk; the figures
// are the medians of the rounds, the ratios those of each round's own. Then
// the system calls and the flushes of one booking, counted with strace over
// two bounded runs of one desk (their difference, so a process's start and
// exit do not count).
//
//   orvellan_desk_bench [--rounds N] [--window SECONDS] [--only "1 16 8-one"]
//
// --only runs those settings alone (8-one: 8 desks on one plane), a look by
// hand under perf.
//
// Inside: orvellan_desk_bench --count orvellan|sqlite BOOKINGS FOLDER books
// that many times on one desk and ends (what strace counts).
#include <stdlib.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/DeskSteps.h"
#include "storage/Home.h"

namespace {

namespace fs = std::filesystem;
using Bench::Step;

struct Setting {
  int Desks;
  bool OnePlane;
};
constexpr std::array<Setting, 6> Settings = {
    {{1, false}, {2, false}, {4, false}, {8, false}, {16, false}, {8, true}}};

// The bookings strace counts: the first run is the small one, and the
// difference of the two is what that many more bookings cost.
constexpr int FewBookings = 200;
constexpr int ManyBookings = 1200;

constexpr std::string_view CountFlag = "--count";

// Medians of the rounds; the ratios are the medians of each round's own,
// so that a burst of another program's flushes weighs on both sides alike.
struct Figures {
  double Orvellan = 0;
  double Sqlite = 0;
  double Flushes = 0;
  double OfSqlite = 0;
  double OfLimit = 0;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

fs::path NewFolder() {
  std::string pattern = (fs::temp_directory_path() / "orvellan-desks-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool MakeBases(const fs::path& folder) {
  std::string failure;
  if (!Bench::MakeOrvellanBase(folder)) {
    std::fprintf(stderr, "cannot make the base in %s\n", folder.c_str());
    return false;
  }
  if (!Bench::MakeSqliteBase(folder, failure)) {
    std::fprintf(stderr, "cannot make the peer's database: %s\n", failure.c_str());
    return false;
  }
  return true;
}

// Rounds of the three in turn, the first of them moving by one each round.
bool Measure(const Setting& setting, int rounds, double window, double flushesPerBooking,
             Figures& figures) {
  const fs::path folder = NewFolder();
  if (folder.empty() || !MakeBases(folder)) return false;
  const std::array<Bench::MakeStep, 3> steps = {
      Bench::OrvellanBooking(folder, setting.OnePlane),
      Bench::SqliteBooking(folder, setting.OnePlane), Bench::BareFlush(folder)};
  std::array<std::vector<double>, 3> rates;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    for (std::size_t turn = 0; turn < steps.size() && !failed; ++turn) {
      const std::size_t which = (turn + static_cast<std::size_t>(round)) % steps.size();
      const Bench::Rate rate = Bench::RunDesks(setting.Desks, window, steps[which]);
      failed = rate.Failed;
      if (failed) std::fprintf(stderr, "%d desks: a process failed (step %zu)\n", setting.Desks, which);
      rates[which].push_back(rate.PerSecond);
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  std::vector<double> ofSqlite;
  std::vector<double> ofLimit;
  for (std::size_t round = 0; round < rates[0].size() && round < rates[2].size(); ++round) {
    if (rates[1][round] > 0) ofSqlite.push_back(rates[0][round] / rates[1][round]);
    if (rates[2][round] > 0)
      ofLimit.push_back(flushesPerBooking * rates[0][round] / rates[2][round]);
  }
  figures = {Median(rates[0]), Median(rates[1]), Median(rates[2]), Median(ofSqlite),
             Median(ofLimit)};
  return !failed;
}

// One desk booking a given number of times, for strace to count.
int CountRun(std::string_view kind, int bookings, const fs::path& folder) {
  // A folder without the bases (a look by hand under strace or perf) gets them.
  if (!fs::exists(folder / Storage::DefaultBaseName()) && !MakeBases(folder)) return 1;
  const Bench::MakeStep make = kind == "sqlite" ? Bench::SqliteBooking(folder, false)
                                                : Bench::OrvellanBooking(folder, false);
  const std::function<Step()> step = make(0);
  if (!step) return 1;
  for (int done = 0; done < bookings; ++done)
    if (step() != Step::Counted) return 1;
  return 0;
}

struct Calls {
  double All = 0;
  double Flushes = 0;
};

// strace's summary: "name calls" lines, and "total".
bool ReadSummary(const fs::path& file, std::map<std::string, double>& counts) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    double calls = 0;
    if (words >> name >> calls) counts[name] = calls;
  }
  return counts.count("total") != 0;
}

bool Traced(const std::string& self, std::string_view kind, int bookings,
            std::map<std::string, double>& counts) {
  const fs::path folder = NewFolder();
  if (folder.empty() || !MakeBases(folder)) return false;
  const fs::path summary = folder / "strace.txt";
  const std::string count = std::to_string(bookings);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execlp("strace", "strace", "-f", "-c", "-U", "name,calls", "-o", summary.c_str(),
             self.c_str(), CountFlag.data(), std::string(kind).c_str(), count.c_str(),
             folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  const bool ran = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0 && ReadSummary(summary, counts);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return ran;
}

bool CountCalls(const std::string& self, std::string_view kind, Calls& calls) {
  std::map<std::string, double> few;
  std::map<std::string, double> many;
  if (!Traced(self, kind, FewBookings, few) || !Traced(self, kind, ManyBookings, many))
    return false;
  const double bookings = ManyBookings - FewBookings;
  const auto flushes = [](std::map<std::string, double>& counts) {
    return counts["fsync"] + counts["fdatasync"] + counts["sync_file_range"];
  };
  calls.All = (many["total"] - few["total"]) / bookings;
  calls.Flushes = (flushes(many) - flushes(few)) / bookings;
  return true;
}

std::string Grouped(double value) {
  const std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  std::string grouped;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at != 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

// Whether the words of only name the setting: its desks, "-one" for one plane.
bool Chosen(const std::string& only, const Setting& setting) {
  const std::string name = std::to_string(setting.Desks) + (setting.OnePlane ? "-one" : "");
  std::istringstream words(only);
  std::string word;
  while (words >> word)
    if (word == name) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && argv[1] == CountFlag) return CountRun(argv[2], std::atoi(argv[3]), argv[4]);
  int rounds = 15;
  double window = 0.3;
  std::string only;
  for (int at = 1; at + 1 < argc; at += 2) {
    if (std::strcmp(argv[at], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[at + 1]));
    else if (std::strcmp(argv[at], "--window") == 0) window = std::max(0.05, std::atof(argv[at + 1]));
    else if (std::strcmp(argv[at], "--only") == 0) only = argv[at + 1];
  }
  // Flushes per booking first: the limit column needs them.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  Calls orvellan;
  Calls sqlite;
  const bool counted = CountCalls(self, "orvellan", orvellan) && CountCalls(self, "sqlite", sqlite);
  if (!counted) std::fprintf(stderr, "strace could not count the system calls\n");

  std::printf("Bookings per second, medians of %d interleaved rounds of %.2f s:\n\n", rounds, window);
  std::printf("| desks | Orvellan bookings/s | SQLite WAL, FULL | Orvellan ÷ SQLite "
              "| fdatasync/s, that many processes | Orvellan's flushes ÷ that rate |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  bool failed = false;
  for (const Setting& setting : Settings) {
    if (!only.empty() && !Chosen(only, setting)) continue;
    Figures figures;
    if (!Measure(setting, rounds, window, orvellan.Flushes, figures)) failed = true;
    const std::string desks =
        std::to_string(setting.Desks) + (setting.OnePlane ? " on one plane" : "");
    std::printf("| %s | %s | %s | %.2f | %s | %.2f |\n", desks.c_str(),
                Grouped(figures.Orvellan).c_str(), Grouped(figures.Sqlite).c_str(),
                figures.OfSqlite, Grouped(figures.Flushes).c_str(), figures.OfLimit);
    std::fflush(stdout);
  }
  if (counted)
    std::printf("\nOne booking on one desk (strace -c -f, %d bookings less %d): Orvellan %.2f "
                "flushes and %.1f system calls; SQLite %.2f flushes and %.1f system calls.\n",
                ManyBookings, FewBookings, orvellan.Flushes, orvellan.All, sqlite.Flushes,
                sqlite.All);
  return failed || !counted ? 1 : 0;
}
