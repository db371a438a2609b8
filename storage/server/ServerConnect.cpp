#include "storage/server/ServerConnect.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "storage/server/ServerLibpq.h"
#include "storage/server/ServerWait.h"

namespace Storage::Server {

namespace {

// The server's notices would land on the desk's screen.
// They are kept from the screen; only a warning is noted: a commit whose
// wait for the synchronous standby was cancelled answers "done" with a
// warning ("committed locally, but might not have been replicated"), and
// such an answer proves nothing. Told by the severity's untranslated name.
void NoteWarning(void* warned, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity != nullptr && std::string_view(severity) == "WARNING")
    *static_cast<bool*>(warned) = true;
}

// How long a connection attempt may take by its connect_timeout, in
// milliseconds: the blocking connect gives each host that long (below 2
// seconds counts as 2), so the whole attempt gets that for every host
// named. -1 when there is no timeout.
std::int64_t ConnectTimeoutMs(PGconn* connection) {
  std::int64_t seconds = 0;
  std::int64_t hosts = 1;
  PQconninfoOption* options = PQconninfo(connection);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    const std::string_view value = option->val;
    if (keyword == "connect_timeout") seconds = std::atoll(option->val);
    if (keyword == "host" || keyword == "hostaddr")
      hosts = std::max<std::int64_t>(hosts, 1 + std::count(value.begin(), value.end(), ','));
  }
  PQconninfoFree(options);
  if (seconds <= 0) return -1;
  return std::max<std::int64_t>(seconds, 2) * 1000 * hosts;
}

// Whether a certificate is checked: only then can a handshake that fails
// again and again be a refusal. With prefer (libpq's default) or allow, a
// failed handshake is tried again without TLS, so one that fails is a
// front whose server is away, or a server going down.
bool ChecksCertificate(PGconn* connection) {
  bool checks = false;
  PQconninfoOption* options = PQconninfo(connection);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option)
    if (option->val != nullptr && std::string_view(option->keyword) == "sslmode")
      checks = std::string_view(option->val) == "require" ||
               std::string_view(option->val).starts_with("verify");
  PQconninfoFree(options);
  return checks;
}

// What the desk sets on every connection unless its URI says otherwise:
// TCP keepalives and a bound on data the other end does not acknowledge, so
// that a host that died or a line that was cut is given up in about ten
// seconds rather than TCP's quarter of an hour or more; and a bound on a
// connection attempt, for a host that takes the connection and then
// answers nothing (a frozen one). TCP settings do nothing on a Unix socket.
struct Setting {
  const char* Keyword;
  const char* Value;
};
constexpr Setting DefaultSettings[] = {
    {"keepalives", "1"},        {"keepalives_idle", "5"}, {"keepalives_interval", "2"},
    {"keepalives_count", "3"},  {"tcp_user_timeout", "10000"}, {"connect_timeout", "5"},
};
constexpr std::array<const char*, std::size(DefaultSettings) + 2> DefaultKeywords = [] {
  std::array<const char*, std::size(DefaultSettings) + 2> keywords{};
  for (std::size_t i = 0; i < std::size(DefaultSettings); ++i)
    keywords[i] = DefaultSettings[i].Keyword;
  keywords[std::size(DefaultSettings)] = "dbname";  // the URI itself, expanded
  keywords[std::size(DefaultSettings) + 1] = nullptr;
  return keywords;
}();

// One connection being made, polled until it is made or fails.
Storage::Status PollConnect(ServerLink& link, bool& inHandshake) {
  PGconn* connection = link.Connection;
  if (connection == nullptr)
    return Storage::Failure(Storage::Cause::Unreachable, "out of memory for the server connection");
  // The verbose form carries the SQLSTATE of a refusal (see ReadConnectFailure).
  PQsetErrorVerbosity(connection, PQERRORS_VERBOSE);
  const std::int64_t timeout = ConnectTimeoutMs(connection);
  const std::int64_t deadline = timeout < 0 ? -1 : NowMs() + timeout;
  PostgresPollingStatusType state =
      PQstatus(connection) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    if (Storage::StopAsked(link.Stop)) {
      Drop(link);
      return Interrupted("the connection was cancelled by a signal");
    }
    if (PQsocket(connection) >= 0)
      WaitForServer(link, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
    if (Storage::StopAsked(link.Stop)) continue;
    if (deadline >= 0 && NowMs() >= deadline) {
      Drop(link);
      return Storage::Failure(Storage::Cause::Unreachable,
                           "timeout expired while connecting to the server");
    }
    const ConnStatusType before = PQstatus(connection);
    state = PQconnectPoll(connection);
    if (state == PGRES_POLLING_FAILED)
      inHandshake = before == CONNECTION_SSL_STARTUP && ChecksCertificate(connection);
  }
  if (state == PGRES_POLLING_FAILED) {
    ConnectFailure failure = ReadConnectFailure(connection);
    Drop(link);
    return Storage::Failure(failure.Why, std::move(failure.Message));
  }
  PQsetErrorVerbosity(connection, PQERRORS_DEFAULT);
  if (!link.Retry.Warned) link.Retry.Warned = std::make_shared<bool>(false);
  PQsetNoticeReceiver(connection, NoteWarning, link.Retry.Warned.get());
  return Storage::Done();
}

std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> items;
  if (list == nullptr) return items;
  std::string_view rest = list;
  for (;;) {
    const std::size_t comma = rest.find(',');
    items.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

// A URI that names several hosts, split into one connection string a host,
// in their order; empty when it names one. libpq's own attempt gives each
// host its connect_timeout only in its blocking connect: polled, a host
// that takes the connection and never answers (a frozen one) would use up
// the time of the hosts after it, so a desk would never reach the new
// primary while the old one is frozen.
std::vector<std::vector<std::pair<std::string, std::string>>> EachHost(const std::string& uri) {
  std::vector<std::vector<std::pair<std::string, std::string>>> hosts;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), nullptr);
  if (options == nullptr) return hosts;
  std::vector<std::pair<std::string, std::string>> common;
  std::vector<std::string> names, addresses, ports;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "host")
      names = SplitList(option->val);
    else if (keyword == "hostaddr")
      addresses = SplitList(option->val);
    else if (keyword == "port")
      ports = SplitList(option->val);
    else
      common.emplace_back(option->keyword, option->val);
  }
  PQconninfoFree(options);
  const std::size_t count = std::max(names.size(), addresses.size());
  if (count <= 1 || (ports.size() > 1 && ports.size() != count)) return hosts;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::pair<std::string, std::string>> one = common;
    if (i < names.size()) one.emplace_back("host", names[i]);
    if (i < addresses.size()) one.emplace_back("hostaddr", addresses[i]);
    if (!ports.empty()) one.emplace_back("port", ports.size() == 1 ? ports[0] : ports[i]);
    hosts.push_back(std::move(one));
  }
  return hosts;
}

// One attempt to connect, waiting as a statement does: a server that takes
// the connection and never answers would otherwise hold the program until
// the system gives up, deaf to the break. A stop asked meanwhile drops the
// attempt with Interrupted set. Looking up a host name still waits on the
// system's resolver. Each host named gets its connect_timeout, then the
// next one is tried, as libpq's blocking connect does.
// inHandshake: the attempt failed in the TLS handshake with a server that
// was reached: a certificate that does not verify, or a server going down
// just then (a closed connection looks the same at this point).
Storage::Status ConnectOnce(ServerLink& link, bool& inHandshake) {
  inHandshake = false;
  if (link.Connection != nullptr) Drop(link);
  const auto hosts = EachHost(link.Uri);
  if (hosts.empty()) {
    // The URI (or key=value string) is expanded after the defaults, so
    // what it says wins.
    const char* values[std::size(DefaultSettings) + 1];
    for (std::size_t i = 0; i < std::size(DefaultSettings); ++i)
      values[i] = DefaultSettings[i].Value;
    values[std::size(DefaultSettings)] = link.Uri.c_str();
    link.Connection = PQconnectStartParams(DefaultKeywords.data(), values, 1);
    return PollConnect(link, inHandshake);
  }
  // Every host's failure is told, one after another, as libpq tells them.
  std::optional<Storage::Status> refused;
  Storage::Status last;
  std::string told;
  for (const auto& host : hosts) {
    std::vector<const char*> keywords, values;
    for (const Setting& setting : DefaultSettings) {
      keywords.push_back(setting.Keyword);
      values.push_back(setting.Value);
    }
    for (const auto& [keyword, value] : host) {
      keywords.push_back(keyword.c_str());
      values.push_back(value.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    link.Connection = PQconnectStartParams(keywords.data(), values.data(), 0);
    bool handshake = false;
    last = PollConnect(link, handshake);
    if (!Storage::Failed(last) || last.Why == Storage::Cause::Interrupted) return last;
    inHandshake = inHandshake || handshake;
    if (last.Why != Storage::Cause::Unreachable && !refused) refused = last;
    told += (told.empty() ? "" : "\n") + last.Detail;
  }
  Storage::Status failure = refused ? *refused : last;
  failure.Detail = told;
  return failure;
}
// Failed TLS handshakes in a row that count as a refused certificate.
constexpr int HandshakesRefused = 3;

}  // namespace

void Drop(ServerLink& link) {
  PQfinish(link.Connection);
  link.Connection = nullptr;
  link.SchemaChecked = false;
  link.InTransaction = false;
  link.Prepared = 0;
}

// Connects; a server that cannot be reached (down, or a standby not yet
// promoted, or one that says "not now") is tried again until the
// operation's wait runs out. Refusals (a password, a missing base, a
// certificate) are final at once.
Storage::Status Connect(ServerLink& link) {
  int handshakes = 0;
  for (;;) {
    bool inHandshake = false;
    Storage::Status status = ConnectOnce(link, inHandshake);
    if (!Storage::Failed(status) || status.Why == Storage::Cause::Interrupted) return status;
    // A handshake that fails again and again where a certificate is
    // checked is a refusal (a certificate that does not verify stays so);
    // a server that was going down answers otherwise at the next attempt.
    handshakes = inHandshake ? handshakes + 1 : 0;
    const bool certificate = handshakes >= HandshakesRefused;
    if (certificate) status.Detail = "the server's certificate was not accepted: " + status.Detail;
    if (!CanRetry(certificate ? Answer::Refused : Classify(status), Phase::Connecting))
      return status;
    if (!PauseBeforeRetry(link)) {
      if (Storage::StopAsked(link.Stop))
        return Interrupted("the connection was cancelled by a signal");
      return status;
    }
  }
}

Storage::Status Open(ServerLink& link) {
  if (link.Connection != nullptr) {
    // A server that went away while the desk waited has closed the
    // socket; reading what is there notices it without a round trip.
    PQconsumeInput(link.Connection);
    if (PQstatus(link.Connection) == CONNECTION_OK) return Storage::Done();
  }
  return Connect(link);
}

}  // namespace Storage::Server
