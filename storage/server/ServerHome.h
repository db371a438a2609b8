#pragma once
// The base kept on a database server, named by a connection URI: the server
// home's state and its operations (see Home.h for what each promises).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HomeOperations.h"
#include "storage/HomeTypes.h"
#include "storage/server/ServerBase.h"

namespace Storage::Server {

struct ServerHome {
  ServerLink Link;
  std::string Shown;  // the URI with its password masked, for messages
  // The plane Find gave last: a booking's entry takes its number,
  // destination and departure, which never change once it is added.
  Storage::FoundPlane Found;
  // A load under way: where its next record goes, its token, and the bytes
  // of a log entry not yet whole.
  std::uint64_t LoadNext = 0;
  std::string LoadToken;
  bool RecordsCarryToken = true;
  bool EntryCarriesToken = true;
  std::string LogRest;
};

// Only names the base: the server is reached by the first operation. The
// same with or without the server client library.
inline ServerHome OpenServerHome(std::string_view uri, Storage::StopSignal stop) {
  ServerHome home;
  home.Link.Uri = std::string(uri);
  home.Link.Stop = stop;
  home.Shown = ShownServerName(uri);
  return home;
}

// Its operations are those of every home (HomeOperations.h), each defined for this
// kind as a specialisation.

}  // namespace Storage::Server
