#pragma once
// The base kept on a database server, named by a connection URI: the server
// home's state and its operations (see Home.h for what each promises).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HomeTypes.h"
#include "storage/server/ServerBase.h"

namespace Storage::Server {

struct ServerHome {
  ServerLink Link;
  std::string Shown;  // the URI with its password masked, for messages
  // The plane Find gave last: a booking's entry takes its number,
  // destination and departure, which never change once it is added.
  Base::FoundPlane Found;
  // A load under way: where its next record goes, its token, and the bytes
  // of a log entry not yet whole.
  std::uint64_t LoadNext = 0;
  std::string LoadToken;
  bool RecordsCarryToken = true;
  bool EntryCarriesToken = true;
  std::string LogRest;
};

ServerHome OpenServerHome(std::string_view uri, Base::StopSignal stop);

// The operations, as Home.h describes them under the same names.
std::string ShownNameOf(const ServerHome& home);
void Close(ServerHome& home);
Base::Status Find(ServerHome& home, std::uint16_t number, Base::FoundPlane& found);
Base::Status Count(ServerHome& home, std::uint64_t& count);
Base::Status Read(ServerHome& home, std::uint64_t from, std::size_t max, std::vector<Base::RecordBytes>& records);
Base::Status Add(ServerHome& home, const Base::RecordBytes& record);
Base::Status Ready(ServerHome& home);
Base::Status Book(ServerHome& home, std::int64_t index, const Base::Passenger& passenger, Base::Booking& booking);
Base::Status Cancel(ServerHome& home);
Base::Status Create(ServerHome& home, bool& created);
Base::Status Grant(ServerHome& home, const std::string& role);
Base::Status Shape(ServerHome& home, Base::BaseShape& shape);
Base::Status Repair(ServerHome& home, Base::RepairReport& report);
Base::Status BeginSnapshot(ServerHome& home);
void EndSnapshot(ServerHome& home);
Base::Status ReadLog(ServerHome& home, Base::LogCursor& cursor, std::string& piece);
Base::Status BeginLoad(ServerHome& home, Base::LoadKind kind, Base::LoadReport& report);
Base::Status LoadRecords(ServerHome& home, std::string_view records);
Base::Status LoadLog(ServerHome& home, std::string_view bytes);
Base::Status FinishLoad(ServerHome& home);
void AbandonLoad(ServerHome& home);

}  // namespace Storage::Server
