// Speed and memory of the base operations on large generated bases, against
// two references read from the same file: the raw sequential read (64 KiB,
// 1 MiB and the search's own piece, each into a buffer of its own; the
// fastest counts) and one read() per 35-byte record.
//
// The console is never started here: the checks after each operation send
// nothing and stop on nothing while no terminal is open.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <vector>

#include "storage/Home.h"
#include "storage/PlaneRecord.h"
#include "storage/file/BaseFile.h"
#include "screens/ViewBase.h"
#include "os/SystemIo.h"
#include "text/CountedString.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::int64_t, 4> BaseSizes = {10'000, 100'000, 1'000'000, 4'000'000};
// Every record but the last has a number from 1 to 65534; the last alone has
// 65535, and no record has 0.
constexpr std::uint16_t AbsentNumber = 0;
constexpr std::uint16_t LastNumber = 65535;
constexpr std::uint16_t PageRows = 18;
constexpr std::string_view PeakModeFlag = "--peak-memory";

constexpr std::string_view Destinations[] = {"Berlin", "Paris", "Rio de Janeiro", "Lisbon",
                                             "Oslo", "Madrid", "New York", "Helsinki"};

fs::path Folder;

// The read-per-record reference, in ms per run, for each base size. The raw
// reads are timed again between the runs of each search.
std::array<double, BaseSizes.size()> PerRecordMs{};

std::size_t SizeSlot(std::int64_t records) {
  return static_cast<std::size_t>(std::find(BaseSizes.begin(), BaseSizes.end(), records) -
                                  BaseSizes.begin());
}

std::string BasePath(std::int64_t records) {
  return (Folder / ("base-" + std::to_string(records) + ".dat")).string();
}

Storage::PlaneRecord Plane(std::int64_t index, std::int64_t count) {
  Storage::PlaneRecord record;
  record.Number = index + 1 == count ? LastNumber : static_cast<std::uint16_t>(1 + index % 65534);
  Text::Assign(record.Destination,
                  Destinations[static_cast<std::size_t>(index) % std::size(Destinations)]);
  record.Distance = static_cast<std::uint16_t>(500 + index % 9000);
  record.Time = {static_cast<std::uint8_t>(index % 60), static_cast<std::uint8_t>(index % 12)};
  record.Departure = {static_cast<std::uint8_t>(index % 60), static_cast<std::uint8_t>(index % 24)};
  record.Arrive = record.Departure;
  record.Price = static_cast<std::uint16_t>(100 + index % 1000);
  record.Seat = static_cast<std::uint16_t>(index % 300);
  return record;
}

bool GenerateBase(std::int64_t records) {
  const Os::SystemIo::Opened opened =
      Os::SystemIo::Open(BasePath(records).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (opened.Error != 0) return false;
  const int fd = opened.Handle;
  static std::uint8_t chunk[Storage::RecordSize * 4096];
  bool ok = true;
  for (std::int64_t first = 0; ok && first < records; first += 4096) {
    const std::int64_t count = std::min<std::int64_t>(4096, records - first);
    for (std::int64_t i = 0; i < count; ++i) {
      const Storage::RecordBytes bytes = Storage::EncodeRecord(Plane(first + i, records));
      std::memcpy(chunk + i * Storage::RecordSize, bytes.data(), Storage::RecordSize);
    }
    const std::string_view bytes(reinterpret_cast<const char*>(chunk),
                                 static_cast<std::size_t>(count) * Storage::RecordSize);
    ok = Os::SystemIo::WriteAll(fd, bytes).Error == 0;
  }
  // On the disk, so the cold runs can drop it from the page cache.
  ok = ok && Os::SystemIo::Sync(fd) == 0;
  return Os::SystemIo::Close(fd) == 0 && ok;
}

constexpr std::size_t Read64K = 64 * 1024;
constexpr std::size_t Read1M = 1 << 20;
constexpr std::size_t ReadPiece = Storage::File::SearchReadSize;

// A buffer for each read size, page-aligned as the search's own: none finds
// its buffer warmer because another size read into it just before.
alignas(4096) std::uint8_t Buffer64K[Read64K];
alignas(4096) std::uint8_t Buffer1M[Read1M];
alignas(4096) std::uint8_t BufferPiece[ReadPiece];

std::uint8_t* BufferFor(std::size_t chunk) {
  if (chunk == Read64K) return Buffer64K;
  return chunk == ReadPiece ? BufferPiece : Buffer1M;
}

// One run over the whole file with reads of the given size; the bytes read.
// Plain system calls: this is the yardstick the search is measured against.
std::uint64_t ReadWhole(const std::string& path, std::size_t chunk) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint8_t* const buffer = BufferFor(chunk);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, chunk);
    if (got <= 0) break;
    total += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return total;
}

double Milliseconds(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Mean ms per iteration of a loop that began at start: the library's own
// figure, kept for the ratios.
double MeanSince(const benchmark::State& state, Clock::time_point start) {
  return Milliseconds(Clock::now() - start) / static_cast<double>(state.iterations());
}

// The scan's mean against the raw reads timed between its runs, and against
// the read-per-record reference.
void SetScanRatios(benchmark::State& state, double scanMs, double rawMs) {
  const double perRecordMs = PerRecordMs[SizeSlot(state.range(0))];
  state.counters["scan_ms"] = scanMs;
  state.counters["raw_ms"] = rawMs;
  state.counters["x_raw_read"] = scanMs / rawMs;
  if (perRecordMs > 0) {
    state.counters["x_faster_than_per_record"] = perRecordMs / scanMs;
    // The most any search that reads the file could reach.
    state.counters["raw_x_faster_than_per_record"] = perRecordMs / rawMs;
  }
}

// --- The references -----------------------------------------------------------

// Mean ms of reading the whole base with reads of chunk bytes.
double ReadReference(benchmark::State& state, std::size_t chunk) {
  const std::string path = BasePath(state.range(0));
  const Clock::time_point start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(ReadWhole(path, chunk));
  return MeanSince(state, start);
}

void RawRead64K(benchmark::State& state) { ReadReference(state, Read64K); }

void RawRead1M(benchmark::State& state) { ReadReference(state, Read1M); }

void RawReadPiece(benchmark::State& state) { ReadReference(state, ReadPiece); }

void ReadPerRecord(benchmark::State& state) {
  PerRecordMs[SizeSlot(state.range(0))] = ReadReference(state, Storage::RecordSize);
}

// --- The base operations ------------------------------------------------------

// Each run of the search is followed, outside the timing, by the three raw
// reads of the same file, so the ratio compares runs taken under the same
// load of the machine; they take turns at going first, so none always finds
// the caches as another size left them.
void FindPlaneScan(benchmark::State& state, std::uint16_t number, std::int32_t expected) {
  const std::string path = BasePath(state.range(0));
  Storage::Home home = Storage::OpenHome(path);
  Storage::FoundPlane found;
  std::int64_t index = 0;
  Clock::duration scan{};
  constexpr std::array<std::size_t, 3> Chunks = {Read64K, Read1M, ReadPiece};
  std::array<Clock::duration, Chunks.size()> raw{};
  std::size_t turn = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    (void)Storage::FindPlane(home, number, found);
    index = found.Index;
    benchmark::DoNotOptimize(index);
    scan += Clock::now() - start;
    state.PauseTiming();
    for (std::size_t step = 0; step < Chunks.size(); ++step) {
      const std::size_t which = (turn + step) % Chunks.size();
      const Clock::time_point before = Clock::now();
      ReadWhole(path, Chunks[which]);
      raw[which] += Clock::now() - before;
    }
    turn = (turn + 1) % Chunks.size();
    state.ResumeTiming();
  }
  if (index != expected) state.SkipWithError("the search found the wrong record");
  const double runs = static_cast<double>(state.iterations());
  SetScanRatios(state, Milliseconds(scan) / runs,
                Milliseconds(*std::min_element(raw.begin(), raw.end())) / runs);
  state.counters["raw_piece_ms"] = Milliseconds(raw[2]) / runs;
  // Against the read of the same pieces alone: what the look at the bytes costs.
  state.counters["x_raw_piece"] = Milliseconds(scan) / Milliseconds(raw[2]);
}

// The whole base read: what "3. Details" of an unknown number waits for.
void FindPlaneAbsent(benchmark::State& state) { FindPlaneScan(state, AbsentNumber, -1); }

void FindPlaneLast(benchmark::State& state) {
  FindPlaneScan(state, LastNumber, static_cast<std::int32_t>(state.range(0) - 1));
}

// The same search with the base's pages dropped from the page cache before
// each run: read from the disk.
void FindPlaneAbsentCold(benchmark::State& state) {
  const std::string path = BasePath(state.range(0));
  Storage::Home home = Storage::OpenHome(path);
  Storage::FoundPlane found;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    state.PauseTiming();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Storage::FindPlane(home, AbsentNumber, found));
  }
  ::close(fd);
  ReadWhole(path, Read64K);  // back in the cache for whatever runs next
}

void RecordCount(benchmark::State& state) {
  Storage::Home home = Storage::OpenHome(BasePath(state.range(0)));
  std::uint64_t count = 0;
  for (auto _ : state) {
    (void)Storage::CountRecords(home, count);
    benchmark::DoNotOptimize(count);
  }
  if (count != static_cast<std::uint64_t>(state.range(0))) state.SkipWithError("wrong record count");
}

// The first page of the listing: its rows read and rendered to a text output.
void ListingPage(benchmark::State& state) {
  Storage::Home home = Storage::OpenHome(BasePath(state.range(0)));
  std::vector<Storage::RecordBytes> records;
  std::string page;
  for (auto _ : state) {
    page.clear();
    (void)Storage::ReadRecords(home, 0, PageRows, records);
    std::uint16_t row = 0;
    for (const Storage::RecordBytes& bytes : records)
      page += Screens::ListingRow(row++, Storage::DecodeRecord(bytes));
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(page.size());
}

// --- Peak memory ----------------------------------------------------------------

// VmHWM of this process, in KiB.
long PeakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib;
}

// In a fresh process: the peak before and after a few full searches.
int PeakMemoryChild(const char* path) {
  const long before = PeakResidentKiB();
  Storage::Home home = Storage::OpenHome(path);
  Storage::FoundPlane found;
  for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(Storage::FindPlane(home, AbsentNumber, found));
  std::printf("%ld %ld\n", before, PeakResidentKiB());
  return 0;
}

// Each size in its own process, so no size inherits another's peak.
void PeakMemory(benchmark::State& state) {
  const std::string path = BasePath(state.range(0));
  long before = -1;
  long after = -1;
  long maxrss = -1;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (auto _ : state) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) break;
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      ::execl(self.c_str(), self.c_str(), PeakModeFlag.data(), path.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    char text[64] = {};
    std::size_t length = 0;
    ssize_t got = 0;
    while (length < sizeof text - 1 &&
           (got = ::read(pipeFds[0], text + length, sizeof text - 1 - length)) > 0)
      length += static_cast<std::size_t>(got);
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (std::sscanf(text, "%ld %ld", &before, &after) != 2 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      state.SkipWithError("the measuring process failed");
    maxrss = usage.ru_maxrss;
  }
  state.counters["peak_rss_kib"] = static_cast<double>(maxrss);
  state.counters["peak_before_scan_kib"] = static_cast<double>(before);
  state.counters["scan_adds_kib"] = static_cast<double>(after - before);
}

void EachSize(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t records : BaseSizes) benchmark->Arg(records);
}

}  // namespace

// The references first: the searches' ratios use the per-record figure.
BENCHMARK(RawRead64K)->Apply(EachSize)->Unit(benchmark::kMillisecond);
BENCHMARK(RawRead1M)->Apply(EachSize)->Unit(benchmark::kMillisecond);
BENCHMARK(RawReadPiece)->Apply(EachSize)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadPerRecord)->Apply(EachSize)->Unit(benchmark::kMillisecond);
BENCHMARK(FindPlaneAbsent)->Apply(EachSize)->Unit(benchmark::kMillisecond);
BENCHMARK(FindPlaneLast)->Apply(EachSize)->Unit(benchmark::kMillisecond);
BENCHMARK(FindPlaneAbsentCold)->Apply(EachSize)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(RecordCount)->Apply(EachSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(ListingPage)->Apply(EachSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(PeakMemory)->Apply(EachSize)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 3 && argv[1] == PeakModeFlag) return PeakMemoryChild(argv[2]);

  std::string pattern = (fs::temp_directory_path() / "orvellan-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  Folder = pattern;
  for (const std::int64_t records : BaseSizes) {
    if (!GenerateBase(records)) {
      std::perror("writing a base");
      fs::remove_all(Folder);
      return 1;
    }
    ReadWhole(BasePath(records), Read64K);  // into the page cache
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Folder);
  return 0;
}
