#pragma once
// The operations every kind of home has, declared once for all of them
// (storage's homes only; callers use Home.h). Each kind defines each one in
// its own files as a specialisation, `template <> Status Find(FileHome&
// home, ...)`; none has a body for any kind, so Home.cpp's visit of a kind
// that lacks one fails to link, naming the operation and the kind. What
// each promises is said in Home.h, under the name Home.cpp gives it there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HomeTypes.h"

namespace Base {

template <class Kind> bool SupportedHere(const Kind& home);
template <class Kind> std::string ShownNameOf(const Kind& home);
template <class Kind> void LimitWaits(Kind& home, WaitLimit limit);
template <class Kind> void Close(Kind& home);
template <class Kind> Status Recover(Kind& home, std::string& notice);
template <class Kind> Status Find(Kind& home, std::uint16_t number, FoundPlane& found);
template <class Kind> Status Count(Kind& home, std::uint64_t& count);
template <class Kind>
Status Read(Kind& home, std::uint64_t from, std::size_t max, std::vector<RecordBytes>& records);
template <class Kind> Status Add(Kind& home, const RecordBytes& record);
template <class Kind> Status Ready(Kind& home);
template <class Kind>
Status Book(Kind& home, std::int64_t index, const Passenger& passenger, Booking& booking);
template <class Kind> Status Cancel(Kind& home);
template <class Kind> Status Create(Kind& home, bool& created);
template <class Kind> Status Grant(Kind& home, const std::string& role);
template <class Kind> Status Shape(Kind& home, BaseShape& shape);
template <class Kind> Status Repair(Kind& home, RepairReport& report);
template <class Kind> Status BeginSnapshot(Kind& home);
template <class Kind> void EndSnapshot(Kind& home);
template <class Kind> Status ReadLog(Kind& home, LogCursor& cursor, std::string& piece);
template <class Kind> Status BeginLoad(Kind& home, LoadKind kind, LoadReport& report);
template <class Kind> Status LoadRecords(Kind& home, std::string_view records);
template <class Kind> Status LoadLog(Kind& home, std::string_view bytes);
template <class Kind> Status FinishLoad(Kind& home);
template <class Kind> void AbandonLoad(Kind& home);

}  // namespace Base
