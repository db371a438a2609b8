// copy: a whole base and its passenger log, from one home into an empty
// one, all or none, streamed in pieces.
#include "app/basetool/Commands.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

namespace {

struct Copied {
  std::uint64_t Records = 0;
  std::uint64_t LogBytes = 0;
};

// The source as of one moment into the destination's load.
Base::Status Stream(Base::Home& from, Base::Home& to, Copied& copied) {
  std::vector<Base::RecordBytes> records;
  std::string bytes;
  for (;;) {
    if (Base::Status read = Base::ReadRecords(from, copied.Records, RecordPiece, records);
        Base::Failed(read))
      return read;
    bytes.clear();
    for (const Base::RecordBytes& record : records)
      bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
    if (Base::Status loaded = Base::LoadRecords(to, bytes); Base::Failed(loaded)) return loaded;
    copied.Records += records.size();
    if (records.size() < RecordPiece) break;
  }
  Base::LogCursor cursor;
  for (;;) {
    std::string piece;
    if (Base::Status read = Base::ReadLog(from, cursor, piece); Base::Failed(read)) return read;
    if (piece.empty()) return Base::Done();
    if (Base::Status loaded = Base::LoadLog(to, piece); Base::Failed(loaded)) return loaded;
    copied.LogBytes += piece.size();
  }
}

}  // namespace

int RunCopy(const std::string& source, const std::string& destination) {
  Base::Home from = OpenNamedHome(source);
  Base::Home to = OpenNamedHome(destination);
  const std::string fromName = Base::ShownName(from);
  const std::string toName = Base::ShownName(to);
  Base::BaseShape shape;
  Base::Status status = Base::BeginSnapshot(from);
  if (!Base::Failed(status)) status = Base::ShapeOf(from, shape);
  if (!Base::Failed(status) && shape.TrailingBytes != 0)
    status = Base::Failure(Base::Cause::Damaged, fromName + ": a partial record of " +
                                  CountOf(shape.TrailingBytes, "byte") +
                                  " at the end; nothing copied (repair cuts it)");
  Copied copied;
  if (!Base::Failed(status)) {
    CatchStops();
    Base::LoadReport report;
    status = Base::BeginLoad(to, Base::LoadKind::IntoEmpty, report);
    if (!Base::Failed(status)) status = Stream(from, to, copied);
    if (!Base::Failed(status)) status = Base::FinishLoad(to);
    if (Base::Failed(status)) Base::AbandonLoad(to);
    ReleaseStops();
  }
  Base::EndSnapshot(from);
  Base::CloseHome(from);
  Base::CloseHome(to);
  if (ReportFailed(status)) return ExitFailure;
  WriteReport(toName + ": copied " + CountOf(copied.Records, "record") + " and " +
              CountOf(copied.LogBytes, "byte") + " of passenger log from " + fromName + "\n");
  return FinishOutput() ? ExitSuccess : ExitFailure;
}

}  // namespace BaseTool
