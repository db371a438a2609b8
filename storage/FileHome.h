#pragma once
// The base kept as a file ("vorla.dat") with its passenger log beside it
// ("vorla.txt"): the file home's state and its operations (see Home.h for
// what each promises).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HomeTypes.h"

namespace Base {

struct FileHome {
  std::string BaseName;  // as given
  std::string LogName;   // the vorla.txt beside it
  StopSignal Stop;
  // What an operation under way holds (an open base, a log made ready, a
  // load) is kept here by FileHome.cpp.
};

FileHome OpenFileHome(std::string_view name, StopSignal stop);

// The operations, as Home.h describes them under the same names.
std::string ShownNameOf(const FileHome& home);
void Close(FileHome& home);
Status Find(FileHome& home, std::uint16_t number, FoundPlane& found);
Status Count(FileHome& home, std::uint64_t& count);
Status Read(FileHome& home, std::uint64_t from, std::size_t max, std::vector<RecordBytes>& records);
Status Add(FileHome& home, const RecordBytes& record);
Status Ready(FileHome& home);
Status Book(FileHome& home, std::int64_t index, const Passenger& passenger, Booking& booking);
Status Cancel(FileHome& home);
Status Create(FileHome& home, bool& created);
Status Shape(FileHome& home, BaseShape& shape);
Status Repair(FileHome& home, RepairReport& report);
Status BeginSnapshot(FileHome& home);
void EndSnapshot(FileHome& home);
Status ReadLog(FileHome& home, LogCursor& cursor, std::string& piece);
Status BeginLoad(FileHome& home, LoadKind kind, LoadReport& report);
Status LoadRecords(FileHome& home, std::string_view records);
Status LoadLog(FileHome& home, std::string_view bytes);
Status FinishLoad(FileHome& home);
void AbandonLoad(FileHome& home);

}  // namespace Base
