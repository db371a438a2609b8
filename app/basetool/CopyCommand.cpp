// copy: a whole base and its passenger log, from one home into an empty
// one, all or none, streamed in pieces.
#include "app/basetool/Commands.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

namespace {

// What has been copied so far. Records is also the index of the next record to read, so it may
// grow only after a piece has been loaded.
struct Copied {
  std::uint64_t Records = 0;
  std::uint64_t LogBytes = 0;
};

// The source as of one moment into the destination's load.
Storage::Status Stream(Storage::Home& from, Storage::Home& to, Copied& copied) {
  std::vector<Storage::RecordBytes> records;
  std::string bytes;
  for (;;) {
    if (Storage::Status read = Storage::ReadRecords(from, copied.Records, RecordPiece, records);
        Storage::Failed(read))
      return read;
    bytes.clear();
    for (const Storage::RecordBytes& record : records)
      bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
    if (Storage::Status loaded = Storage::LoadRecords(to, bytes); Storage::Failed(loaded)) return loaded;
    copied.Records += records.size();
    // A piece shorter than asked for is the last. When the count is an exact multiple of
    // RecordPiece, one more read comes back with no records and ends the loop.
    if (records.size() < RecordPiece) break;
  }
  // The cursor keeps the place in the log between reads; here an empty piece marks the end, not a
  // short one.
  Storage::LogCursor cursor;
  for (;;) {
    std::string piece;
    if (Storage::Status read = Storage::ReadLog(from, cursor, piece); Storage::Failed(read)) return read;
    if (piece.empty()) return Storage::Done();
    if (Storage::Status loaded = Storage::LoadLog(to, piece); Storage::Failed(loaded)) return loaded;
    copied.LogBytes += piece.size();
  }
}

}  // namespace

// One status runs through all the steps: after a failure the later ones are skipped, but the
// cleanup is still reached. The snapshot begins before the shape is read, so the check for a
// partial record and the copying see the same source.
int RunCopy(const std::string& source, const std::string& destination) {
  Storage::Home from = OpenNamedHome(source);
  Storage::Home to = OpenNamedHome(destination);
  const std::string fromName = Storage::ShownName(from);
  const std::string toName = Storage::ShownName(to);
  Storage::BaseShape shape;
  Storage::Status status = Storage::BeginSnapshot(from);
  if (!Storage::Failed(status)) status = Storage::ShapeOf(from, shape);
  // Found before BeginLoad, so a damaged source leaves the destination untouched.
  if (!Storage::Failed(status) && shape.TrailingBytes != 0)
    status = Storage::Failure(Storage::Cause::Damaged, fromName + ": a partial record of " +
                                  CountOf(shape.TrailingBytes, "byte") +
                                  " at the end; nothing copied (repair cuts it)");
  Copied copied;
  if (!Storage::Failed(status)) {
    CatchStops();
    Storage::LoadReport report;
    status = Storage::BeginLoad(to, Storage::LoadKind::IntoEmpty, report);
    if (!Storage::Failed(status)) status = Stream(from, to, copied);
    if (!Storage::Failed(status)) status = Storage::FinishLoad(to);
    // Reached for a failure in beginning, streaming or finishing alike, and before ReleaseStops,
    // so the load is given up while stops are still caught.
    if (Storage::Failed(status)) Storage::AbandonLoad(to);
    ReleaseStops();
  }
  Storage::EndSnapshot(from);
  Storage::CloseHome(from);
  Storage::CloseHome(to);
  // Reported only after both homes are closed; the names in the messages were taken while they
  // were open.
  if (ReportFailed(status)) return ExitFailure;
  WriteReport(toName + ": copied " + CountOf(copied.Records, "record") + " and " +
              CountOf(copied.LogBytes, "byte") + " of passenger log from " + fromName + "\n");
  return FinishOutput() ? ExitSuccess : ExitFailure;
}

}  // namespace BaseTool
