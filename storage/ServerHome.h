#pragma once
// The base kept on a database server, named by a connection URI: the server
// home's state and its operations (see Home.h for what each promises).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HomeTypes.h"
#include "storage/ServerBase.h"

namespace Base {

struct ServerHome {
  ServerLink Link;
  std::string Shown;  // the URI with its password masked, for messages
  // The plane Find gave last: a booking's entry takes its number,
  // destination and departure, which never change once it is added.
  FoundPlane Found;
  // A load under way: where its next record goes, its token, and the bytes
  // of a log entry not yet whole.
  bool Loading = false;
  std::uint64_t LoadNext = 0;
  std::string LoadToken;
  bool RecordsCarryToken = true;
  bool EntryCarriesToken = true;
  std::string LogRest;
};

ServerHome OpenServerHome(std::string_view uri, StopSignal stop);

// The operations, as Home.h describes them under the same names.
std::string ShownNameOf(const ServerHome& home);
void Close(ServerHome& home);
Status Find(ServerHome& home, std::uint16_t number, FoundPlane& found);
Status Count(ServerHome& home, std::uint64_t& count);
Status Read(ServerHome& home, std::uint64_t from, std::size_t max, std::vector<RecordBytes>& records);
Status Add(ServerHome& home, const RecordBytes& record);
Status Ready(ServerHome& home);
Status Book(ServerHome& home, std::int64_t index, const Passenger& passenger, Booking& booking);
Status Cancel(ServerHome& home);
Status Create(ServerHome& home, bool& created);
Status Shape(ServerHome& home, BaseShape& shape);
Status Repair(ServerHome& home, RepairReport& report);
Status BeginSnapshot(ServerHome& home);
void EndSnapshot(ServerHome& home);
Status ReadLog(ServerHome& home, LogCursor& cursor, std::string& piece);
Status BeginLoad(ServerHome& home, LoadKind kind, LoadReport& report);
Status LoadRecords(ServerHome& home, std::string_view records);
Status LoadLog(ServerHome& home, std::string_view bytes);
Status FinishLoad(ServerHome& home);
void AbandonLoad(ServerHome& home);

}  // namespace Base
