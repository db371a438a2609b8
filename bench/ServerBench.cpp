// The base on a database server under load, and its lookup on a large base.
//
//   orvellan_server_bench URI SECONDS FOLDER [sold-once] [rate:N] [pgbench-script]
//                         [prepare-pgbench] [lookup]
//
// URI names a database of a running server (tools/serverbench makes one);
// each step makes the desk's tables afresh there, FOLDER takes the files.
// The steps, each printed as it ends:
// - sold-once: client processes book through the desk's own steps (find
//    the plane, read it, the booking step) with more attempts than
//    seats; then the counts: no seat sold twice, one entry per seat sold.
// - rate:N: N client processes booking for SECONDS on planes with seats
//    enough; bookings per second. pgbench runs the same three statements
//    with as many clients, from the script this program writes
//    (tools/serverbench takes turns between the two).
// - pgbench-script writes pgbench's transaction to FOLDER/booking.sql, and
//   prepare-pgbench a fresh base for it.
// - lookup: finding a plane among 1,000,000 on the server, against the file's scan
//    of the same records.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "storage/Home.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerStatements.h"
#include "text/CountedString.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t Planes = 100;       // numbers 1..100 at positions 0..99
constexpr std::uint16_t FewSeats = 20;      // sold once: 2,000 seats
constexpr std::uint32_t AttemptsPerClient = 200;
constexpr int SoldOnceClients = 16;         // 3,200 attempts
constexpr std::uint16_t ManySeats = 65000;  // the rate: never sold out
constexpr std::int64_t LargeBase = 1'000'000;
constexpr int Lookups = 2000;

const std::string EntryText =
    "Name: Ann Example\r\nPassport number: 4711 123456\r\nPlane number: 42\r\n"
    "Destination: Berlin\r\nDeparture: 23:45\r\nSeat: 12A\r\n------------------------------------\r\n";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "orvellan_server_bench: %s\n", what.c_str());
  std::exit(1);
}

void Fail(const std::string& what, const Storage::Status& status) {
  if (Storage::Failed(status)) Die(what + ": " + status.Detail);
}

Storage::RecordBytes Plane(std::uint16_t number, std::uint16_t seats) {
  Storage::PlaneRecord record;
  record.Number = number;
  Text::Assign(record.Destination, "Berlin");
  record.Distance = 1850;
  record.Departure = {45, 23};
  record.Seat = seats;
  return Storage::EncodeRecord(record);
}

std::string Records(std::int64_t count, std::uint16_t seats, std::int64_t numberEvery) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count) * Storage::RecordSize);
  for (std::int64_t i = 0; i < count; ++i) {
    const Storage::RecordBytes record =
        Plane(static_cast<std::uint16_t>(1 + i % numberEvery), seats);
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  return bytes;
}

void CreateTables(const std::string& uri) {
  Storage::Home home = Storage::OpenHome(uri);
  bool created = false;
  Fail("create the tables", Storage::CreateBase(home, created));
  if (!created) Die("create the tables: they are there");
  Storage::CloseHome(home);
}

void Load(const std::string& uri, std::string_view records) {
  Storage::Home home = Storage::OpenHome(uri);
  Storage::LoadReport report;
  Fail("load", Storage::BeginLoad(home, Storage::LoadKind::Append, report));
  Fail("load", Storage::LoadRecords(home, records));
  Fail("load", Storage::FinishLoad(home));
  Storage::CloseHome(home);
}

// One booking through the desk's own steps on its home: the plane found by
// its number with its record, then, when a seat is shown free, the booking
// made ready and made with the passenger's answers.
bool BookOnce(Storage::Home& home, std::uint16_t number) {
  Storage::FoundPlane found;
  Fail("find", Storage::FindPlane(home, number, found));
  if (found.Index < 0) Die("no such plane");
  if (Storage::DecodeRecord(found.Record).Seat == 0) return false;
  Fail("ready", Storage::ReadyToBook(home));
  Storage::Passenger passenger;
  passenger.Name = Text::MakeText("Ann Example");
  passenger.Passport = Text::MakeText("4711 123456");
  passenger.SeatLabel = Text::MakeText("12A");
  Storage::Booking booking = Storage::Booking::SoldOut;
  Fail("book", Storage::Book(home, found.Index, passenger, booking));
  return booking == Storage::Booking::Booked;
}

// Runs clients processes, each calling work(home, client) once connected,
// all released together; the sum of what they return and the seconds taken.
template <typename Work>
std::pair<std::uint64_t, double> RunClients(const std::string& uri, int clients, Work work) {
  int ready[2], go[2], results[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) Die("pipe");
  for (int client = 0; client < clients; ++client) {
    if (fork() == 0) {
      close(go[1]);
      close(ready[0]);
      close(results[0]);
      Storage::Home home = Storage::OpenHome(uri);
      std::uint64_t count = 0;
      Fail("connect", Storage::CountRecords(home, count));
      char byte = 1;
      // The parent closing its end is the start signal: the read returns 0.
      if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 0) _exit(2);
      const std::uint64_t done = work(home, client);
      if (write(results[1], &done, sizeof done) != sizeof done) _exit(2);
      Storage::CloseHome(home);
      _exit(0);
    }
  }
  // Only the clients write; a client that dies ends the parent's reads.
  close(ready[1]);
  close(results[1]);
  close(go[0]);
  for (int client = 0; client < clients; ++client) {
    char byte;
    if (read(ready[0], &byte, 1) != 1) Die("a client did not start");
  }
  const auto start = Clock::now();
  close(go[1]);  // every client's read returns at once
  std::uint64_t total = 0;
  for (int client = 0; client < clients; ++client) {
    std::uint64_t done = 0;
    if (read(results[0], &done, sizeof done) != sizeof done) Die("a client failed");
    total += done;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int client = 0; client < clients; ++client) wait(nullptr);
  close(ready[0]);
  close(results[0]);
  return {total, seconds};
}

// The tables dropped and made again, empty.
void FreshTables(const std::string& uri) {
  std::string sql = "DROP TABLE IF EXISTS orvellan_base, orvellan_plane, orvellan_booking CASCADE";
  const std::string command = "psql -Xq -v ON_ERROR_STOP=1 \"" + uri +
                              "\" -c \"SET client_min_messages = warning; " + sql + "\" >/dev/null";
  if (std::system(command.c_str()) != 0) Die("drop the tables");
  CreateTables(uri);
}

void Reset(const std::string& uri, std::uint16_t seats) {
  // A fresh base each part.
  FreshTables(uri);
  Load(uri, Records(Planes, seats, Planes));
}

std::string Query(const std::string& uri, const std::string& sql) {
  const std::string command = "psql -XAtq \"" + uri + "\" -c \"" + sql + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) Die("psql");
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The base after clients that were told sold booked: one entry per seat
// sold, on every plane (entries plus seats left equal the seats it started
// with), and as many entries as the clients were told. The text for the
// report, or the program ends when they do not add up.
std::string CountsAddUp(const std::string& uri, std::uint16_t seatsEach, std::uint64_t sold) {
  const std::string entries = Query(uri, "SELECT count(*) FROM orvellan_booking");
  const std::string seatsLeft = Query(
      uri, "SELECT sum(get_byte(record, 33) + 256 * get_byte(record, 34)) FROM orvellan_plane");
  const std::string planesOff = Query(
      uri,
      "SELECT count(*) FROM orvellan_plane p WHERE get_byte(record, 33) + 256 * get_byte(record, 34)"
      " + (SELECT count(*) FROM orvellan_booking b WHERE b.plane_number = p.number) <> " +
          std::to_string(seatsEach));
  const std::uint64_t seats = std::uint64_t{Planes} * seatsEach;
  const std::string counts = std::to_string(sold) + " sold by the clients' count, " + entries +
                             " entries, " + seatsLeft + " seats left, " + planesOff +
                             " planes whose entries and seats do not add up";
  if (entries != std::to_string(sold) || planesOff != "0" || std::to_string(seats - sold) != seatsLeft)
    Die("the counts do not add up: " + counts);
  return counts;
}

void SoldOnce(const std::string& uri) {
  Reset(uri, FewSeats);
  const auto [sold, seconds] = RunClients(uri, SoldOnceClients, [](Storage::Home& own, int client) {
    std::uint64_t booked = 0;
    std::srand(static_cast<unsigned>(client * 7919 + 1));
    for (std::uint32_t i = 0; i < AttemptsPerClient; ++i)
      booked += BookOnce(own, static_cast<std::uint16_t>(1 + std::rand() % Planes));
    return booked;
  });
  std::printf("sold once: %d clients, %u attempts on %llu seats: %s (%.2f s)\n", SoldOnceClients,
              SoldOnceClients * AttemptsPerClient,
              static_cast<unsigned long long>(std::uint64_t{Planes} * FewSeats),
              CountsAddUp(uri, FewSeats, sold).c_str(), seconds);
}

// Every client's failure ends the run (RunClients), and the counts are held
// against what the clients were told, so a rate is one of correct bookings.
void Rate(const std::string& uri, int clients, double seconds) {
  Reset(uri, ManySeats);
  const auto [sold, taken] = RunClients(uri, clients, [seconds](Storage::Home& own, int client) {
    std::uint64_t booked = 0;
    std::srand(static_cast<unsigned>(client + 1));
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end)
      booked += BookOnce(own, static_cast<std::uint16_t>(1 + std::rand() % Planes));
    return booked;
  });
  const std::string counts = CountsAddUp(uri, ManySeats, sold);
  std::printf("rate: %d client%s (%s, no client failed): %llu bookings in %.2f s: %.0f bookings per second\n",
              clients, clients == 1 ? "" : "s", counts.c_str(), static_cast<unsigned long long>(sold),
              taken, static_cast<double>(sold) / taken);
  std::fflush(stdout);
}

// The statement with each of its words replaced.
std::string Substituted(std::string sql, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [from, to] : values)
    for (std::size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
  return sql;
}

// The bytes as hexadecimal digits, for decode().
std::string Hex(std::string_view bytes) {
  std::string hex;
  char pair[3];
  for (const unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

// The desk's own two statements for pgbench, with the same parameters:
// the find (position and record), then the booking with its token's lock,
// its entry naming the plane found (the function refuses another). The
// tables are in the schema public, where FreshTables makes them.
void WritePgbenchScript(const std::string& path) {
  const std::string label = "Plane number: ";
  const std::size_t number = EntryText.find(label) + label.size();
  const std::size_t after = EntryText.find("\r\n", number);
  const std::string entry = "decode('" + Hex(EntryText.substr(0, number)) +
                            "', 'hex') || convert_to(:n::text, 'UTF8') || decode('" +
                            Hex(EntryText.substr(after)) + "', 'hex')";
  std::ofstream script(path);
  script << "\\set n random(1, " << Planes << ")\n"
         << "\\set r random(1, 9223372036854775806)\n"
         << Substituted(Storage::Server::Sql::InSchema(Storage::Server::Sql::FindNumber.Sql, "public"),
                        {{"SELECT position,", "SELECT position AS p,"}, {"$1", ":n"}})
         << "\n"
         << "\\gset\n"
         << Substituted(Storage::Server::Sql::InSchema(Storage::Server::Sql::Book.Sql, "public"),
                        {{"$1", ":p"},
                         {"$2", entry},
                         {"$3", "decode(lpad(to_hex(:r::bigint), 32, '0'), 'hex')"},
                         {"$4", ":r"}})
         << ";\n";
}

double MedianMs(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Lookup(const std::string& uri, const std::string& folder) {
  FreshTables(uri);
  // Numbers 1..65534 over and over, the last record alone 65535.
  std::string records = Records(LargeBase - 1, 10, 65534);
  const Storage::RecordBytes last = Plane(65535, 10);
  records.append(reinterpret_cast<const char*>(last.data()), last.size());
  const auto loadStart = Clock::now();
  Load(uri, records);
  const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
  const std::string vacuum =
      "psql -Xq -v ON_ERROR_STOP=1 \"" + uri + "\" -c \"VACUUM ANALYZE orvellan_plane\"";
  if (std::system(vacuum.c_str()) != 0) Die("vacuum");

  const std::string file = folder + "/large.dat";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(records.data(), static_cast<std::streamsize>(records.size()));
  }
  Storage::Home server = Storage::OpenHome(uri);
  const std::pair<const char*, std::uint16_t> lookups[] = {{"absent", 0}, {"last", 65535}};
  for (const auto& [name, number] : lookups) {
    std::vector<double> onServer, scan;
    for (int i = 0; i < Lookups; ++i) {
      const auto start = Clock::now();
      Storage::FoundPlane found;
      Fail("find", Storage::FindPlane(server, number, found));
      onServer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (found.Index != (number == 0 ? -1 : LargeBase - 1)) Die("the lookup found the wrong plane");
    }
    for (int i = 0; i < 21; ++i) {
      Storage::Home base = Storage::OpenHome(file);
      const auto start = Clock::now();
      Storage::FoundPlane found;
      Fail("scan", Storage::FindPlane(base, number, found));
      Storage::CloseHome(base);
      scan.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (found.Index != (number == 0 ? -1 : LargeBase - 1)) Die("the scan found the wrong plane");
    }
    std::printf("lookup in 1,000,000 (%s number): server %.3f ms, file scan %.2f ms (medians)\n",
                name, MedianMs(onServer), MedianMs(scan));
  }
  Storage::CloseHome(server);
  std::printf("loading 1,000,000 records onto the server: %.1f s\n", loadSeconds);
  std::remove(file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: orvellan_server_bench URI SECONDS FOLDER [part...]\n");
    return 2;
  }
  const std::string uri = argv[1];
  const double seconds = std::atof(argv[2]);
  const std::string folder = argv[3];
  std::vector<std::string> parts(argv + 4, argv + argc);
  if (parts.empty()) parts = {"sold-once", "rate:1", "rate:16", "lookup"};
  for (const std::string& part : parts) {
    if (part == "sold-once") SoldOnce(uri);
    // rate:N, N clients
    if (part.starts_with("rate:")) Rate(uri, std::atoi(part.c_str() + 5), seconds);
    if (part == "pgbench-script") WritePgbenchScript(folder + "/booking.sql");
    // pgbench's runs need a base with seats enough left in place.
    if (part == "prepare-pgbench") Reset(uri, ManySeats);
    if (part == "lookup") Lookup(uri, folder);
  }
  return 0;
}
