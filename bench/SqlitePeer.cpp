// The peer: the same booking with an embedded SQL engine on the same disk,
// as its own documentation advises for many writers: WAL mode, every commit
// flushed (synchronous=FULL), a writer's transaction begun IMMEDIATE so that
// it waits for the write lock at its start rather than failing at its end.
// Find the plane; BEGIN IMMEDIATE; take a seat where one is left; insert the
// entry; COMMIT.
#include <sqlite3.h>
#include <unistd.h>

#include <memory>

#include "bench/DeskSteps.h"

namespace Bench {

namespace {

// A writer waits this long for another's lock before it counts as failed.
constexpr int BusyMs = 30'000;

struct Peer {
  sqlite3* Db = nullptr;
  sqlite3_stmt* Find = nullptr;
  sqlite3_stmt* Begin = nullptr;
  sqlite3_stmt* Take = nullptr;
  sqlite3_stmt* Entry = nullptr;
  sqlite3_stmt* Commit = nullptr;
  sqlite3_stmt* Rollback = nullptr;
  int Number = 0;
  std::string Text;
  ~Peer() {
    for (sqlite3_stmt* statement : {Find, Begin, Take, Entry, Commit, Rollback})
      sqlite3_finalize(statement);
    sqlite3_close(Db);
  }
};

bool Run(sqlite3_stmt* statement) {
  const int code = sqlite3_step(statement);
  sqlite3_reset(statement);
  return code == SQLITE_DONE || code == SQLITE_ROW;
}

std::string DatabasePath(const std::filesystem::path& folder) {
  return (folder / "peer.db").string();
}

bool Open(const std::filesystem::path& folder, sqlite3*& db) {
  if (sqlite3_open(DatabasePath(folder).c_str(), &db) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, BusyMs);
  return sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                      nullptr) == SQLITE_OK;
}

bool Prepare(sqlite3* db, const char* sql, sqlite3_stmt*& statement) {
  return sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK;
}

Step Book(Peer& peer) {
  sqlite3_bind_int(peer.Find, 1, peer.Number);
  const int found = sqlite3_step(peer.Find);
  const bool seatLeft = found == SQLITE_ROW && sqlite3_column_int(peer.Find, 0) > 0;
  sqlite3_reset(peer.Find);
  if (found != SQLITE_ROW) return Step::Failed;
  if (!seatLeft) return Step::NotCounted;
  if (!Run(peer.Begin)) return Step::Failed;
  sqlite3_bind_int(peer.Take, 1, peer.Number);
  if (!Run(peer.Take)) return Run(peer.Rollback), Step::Failed;
  if (sqlite3_changes(peer.Db) == 0) return Run(peer.Rollback) ? Step::NotCounted : Step::Failed;
  sqlite3_bind_int(peer.Entry, 1, peer.Number);
  sqlite3_bind_text(peer.Entry, 2, peer.Text.data(), static_cast<int>(peer.Text.size()),
                    SQLITE_STATIC);
  if (!Run(peer.Entry) || !Run(peer.Commit)) return Run(peer.Rollback), Step::Failed;
  return Step::Counted;
}

}  // namespace

bool MakeSqliteBase(const std::filesystem::path& folder, std::string& failure) {
  sqlite3* db = nullptr;
  bool made = Open(folder, db);
  std::string sql =
      "CREATE TABLE planes(number INTEGER PRIMARY KEY, destination TEXT, seats INTEGER);"
      "CREATE TABLE entries(id INTEGER PRIMARY KEY, plane INTEGER, entry TEXT);"
      "BEGIN;";
  for (int i = 0; i < Planes; ++i)
    sql += "INSERT INTO planes VALUES(" + std::to_string(100 + i) + ",'Lisbon',65535);";
  sql += "COMMIT;";
  made = made && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!made) failure = sqlite3_errmsg(db);
  sqlite3_close(db);
  return made;
}

MakeStep SqliteBooking(const std::filesystem::path& folder, bool onePlane) {
  return [folder, onePlane](int desk) -> std::function<Step()> {
    auto peer = std::make_shared<Peer>();
    peer->Number = PlaneOf(desk, onePlane);
    peer->Text.assign(EntryBytes, 'x');
    if (!Open(folder, peer->Db) ||
        !Prepare(peer->Db, "SELECT seats FROM planes WHERE number = ?", peer->Find) ||
        !Prepare(peer->Db, "BEGIN IMMEDIATE", peer->Begin) ||
        !Prepare(peer->Db, "UPDATE planes SET seats = seats - 1 WHERE number = ? AND seats > 0",
                 peer->Take) ||
        !Prepare(peer->Db, "INSERT INTO entries(plane, entry) VALUES(?, ?)", peer->Entry) ||
        !Prepare(peer->Db, "COMMIT", peer->Commit) ||
        !Prepare(peer->Db, "ROLLBACK", peer->Rollback))
      return {};
    return [peer]() { return Book(*peer); };
  };
}

}  // namespace Bench
