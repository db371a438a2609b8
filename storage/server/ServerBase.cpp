#include "storage/server/ServerBase.h"

#include <libpq-fe.h>

#include <poll.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>

#include "os/ResultCodes.h"
#include "os/SystemIo.h"
#include "storage/PassengerEntry.h"
#include "storage/server/ServerClerk.h"
#include "storage/server/ServerReporting.h"
#include "storage/server/ServerStatements.h"

namespace Storage::Server {

namespace {

constexpr int TextFormat = 0;
constexpr int BinaryFormat = 1;

// What a failed statement costs when the server gives no better reason.
enum class Work { Read, Write };

struct Param {
  std::optional<std::string> Value;  // none: NULL
  bool Binary = false;
};

Param Bytes(std::string_view bytes) { return {std::string(bytes), true}; }
Param Bytes(const Base::RecordBytes& bytes) {
  return Bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
Param Number(std::int64_t value) { return {std::to_string(value), false}; }
Param Null() { return {std::nullopt, false}; }

// The result of one statement, cleared when it goes out of scope.
struct Result {
  PGresult* Handle = nullptr;
  Result() = default;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { PQclear(Handle); }
  void Reset(PGresult* handle) {
    PQclear(Handle);
    Handle = handle;
  }
  int Rows() const { return PQntuples(Handle); }
};

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A five-character SQLSTATE.
bool IsSqlState(std::string_view text) {
  return text.size() == 5 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

// The code for a server's SQLSTATE; 0 when it says nothing particular.
std::uint16_t CodeForState(std::string_view state) {
  if (state == "42P01" || state == "3D000") return Runtime::Code::FileNotFound;
  if (state == "42501" || state.starts_with("28")) return Runtime::Code::AccessDenied;
  if (state.starts_with("08") || state.starts_with("57P") || state == "53300")
    return Runtime::Code::DriveNotReady;
  return 0;
}

// A connection's failure as libpq wrote it in the verbose form, which puts
// the server's SQLSTATE after the severity ("FATAL:  3D000: database ...")
// and a location line last: the code from the SQLSTATE, never from the
// words, which the server and libpq translate; the message without the two
// additions, as the default form shows it.
struct ConnectFailure {
  std::uint16_t Code = Runtime::Code::DriveNotReady;
  std::string Message;
};

// A location line libpq adds in the verbose form: "LOCATION:  Function, file.c:123",
// its label translated.
bool IsLocationLine(std::string_view line) {
  const std::size_t label = line.find(":  ");
  if (label == std::string_view::npos) return false;
  const std::string_view where = line.substr(label + 3);
  const std::size_t comma = where.find(", ");
  const std::size_t file = where.rfind(".c:");
  return comma != std::string_view::npos && file != std::string_view::npos && file > comma &&
         where.find(' ') == comma + 1 && where.find(' ', comma + 2) == std::string_view::npos;
}

ConnectFailure ReadConnectFailure(PGconn* connection) {
  ConnectFailure failure;
  std::string_view message = connection == nullptr ? "out of memory for the server connection"
                                                   : PQerrorMessage(connection);
  std::string state;
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    std::string line(message.substr(0, end));
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    if (IsLocationLine(line)) continue;
    // "SEVERITY:  XXXXX: text": the state follows the first double blank.
    if (const std::size_t blank = line.find(":  "); blank != std::string::npos) {
      const std::string_view candidate = std::string_view(line).substr(blank + 3, 5);
      if (IsSqlState(candidate) && line.compare(blank + 8, 2, ": ") == 0) {
        if (state.empty()) state = candidate;
        line.erase(blank + 3, 7);
      }
    }
    failure.Message += line;
    failure.Message += '\n';
  }
  while (!failure.Message.empty() && failure.Message.back() == '\n') failure.Message.pop_back();
  if (connection != nullptr && PQconnectionNeedsPassword(connection))
    failure.Code = Runtime::Code::AccessDenied;
  else if (const std::uint16_t code = CodeForState(state); code != 0)
    failure.Code = code;
  return failure;
}

std::uint16_t StatementFailureCode(PGconn* connection, const PGresult* result, Work work) {
  if (PQstatus(connection) == CONNECTION_BAD) return Runtime::Code::DriveNotReady;
  const char* field = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (const std::uint16_t code = CodeForState(field == nullptr ? "" : field); code != 0) return code;
  return work == Work::Read ? Runtime::Code::DiskRead : Runtime::Code::DiskWrite;
}


// The server's primary message alone: the statement's text and a caret
// under it say nothing to a clerk.
std::string StatementMessage(const ServerLink& link, const PGresult* result) {
  const char* message =
      result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  std::string text;
  if (message != nullptr && *message != '\0')
    text = message;
  else if (!link.Lost.empty())
    text = link.Lost;
  else if (link.Connection == nullptr)
    text = "the connection to the server was lost";
  else
    text = PQerrorMessage(link.Connection);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The server's notices would land on the desk's screen.
// They are kept from the screen; only a warning is noted: a commit whose
// wait for the synchronous standby was cancelled answers "done" with a
// warning ("committed locally, but might not have been replicated"), and
// such an answer proves nothing. Told by the severity's untranslated name.
void NoteWarning(void* warned, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity != nullptr && std::string_view(severity) == "WARNING") *static_cast<bool*>(warned) = true;
}

// Waits for the socket to be ready for events, or for the stop descriptor,
// or until the deadline (a steady-clock time in milliseconds; -1: none). A
// signal that asks for no stop (a window resized) also wakes the
// descriptor: it is read empty, so the wait goes on instead of spinning.
void WaitFor(const ServerLink& link, int socket, short events, std::int64_t deadline) {
  pollfd waits[2] = {{socket, events, 0}, {link.Stop.Descriptor, POLLIN, 0}};
  const nfds_t count = link.Stop.Descriptor >= 0 ? 2 : 1;
  pollfd* first = socket >= 0 ? waits : waits + 1;
  const nfds_t used = socket >= 0 ? count : count - 1;
  for (;;) {
    int timeout = -1;
    if (deadline >= 0) timeout = static_cast<int>(std::max<std::int64_t>(0, deadline - NowMs()));
    const int error = SystemIo::Poll(first, used, timeout);
    if (Base::StopAsked(link.Stop)) return;
    if (error == EINTR) continue;
    const bool woken = first[0].revents != 0 || (used == 2 && first[1].revents != 0);
    if (error != 0 || !woken || (socket >= 0 && waits[0].revents != 0)) return;
    char bytes[64];
    bool drained = false;
    while (SystemIo::ReadSome(link.Stop.Descriptor, bytes, sizeof bytes,
                              SystemIo::Channel::Terminal).Done > 0)
      drained = true;
    if (!drained) return;  // closed or failing: the caller looks again
  }
}

void WaitForServer(const ServerLink& link, short events = POLLIN, std::int64_t deadline = -1) {
  WaitFor(link, PQsocket(link.Connection), events, deadline);
}

// How long a connection attempt may take by its connect_timeout, in
// milliseconds: the blocking connect gives each host that long (below 2
// seconds counts as 2), so the whole attempt gets that for every host
// named. -1 when there is no timeout.
std::int64_t ConnectTimeoutMs(PGconn* connection) {
  std::int64_t seconds = 0;
  std::int64_t hosts = 1;
  PQconninfoOption* options = PQconninfo(connection);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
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

void Drop(ServerLink& link) {
  PQfinish(link.Connection);
  link.Connection = nullptr;
  link.SchemaChecked = false;
  link.InTransaction = false;
  link.Prepared = 0;
}

Base::Status Interrupted(std::uint16_t code, std::string detail) {
  Base::Status status = Base::Failure(code, std::move(detail));
  status.Interrupted = true;
  return status;
}

// Whether a certificate is checked: only then can a handshake that fails
// again and again be a refusal. With prefer (libpq's default) or allow, a
// failed handshake is tried again without TLS, so one that fails is a
// front whose server is away, or a server going down.
bool ChecksCertificate(PGconn* connection) {
  bool checks = false;
  PQconninfoOption* options = PQconninfo(connection);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option)
    if (option->val != nullptr && std::string_view(option->keyword) == "sslmode")
      checks = std::string_view(option->val) == "require" || std::string_view(option->val).starts_with("verify");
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
  for (std::size_t i = 0; i < std::size(DefaultSettings); ++i) keywords[i] = DefaultSettings[i].Keyword;
  keywords[std::size(DefaultSettings)] = "dbname";  // the URI itself, expanded
  keywords[std::size(DefaultSettings) + 1] = nullptr;
  return keywords;
}();

// A failure after which a write may or may not have been done and the
// server may answer again: the connection lost or given up, or a "not now".
bool Unsettled(const Base::Status& status) {
  return Base::Failed(status) && !status.Interrupted && status.Code == Runtime::Code::DriveNotReady;
}

// One connection being made, polled until it is made or fails.
Base::Status PollConnect(ServerLink& link, bool& inHandshake) {
  PGconn* connection = link.Connection;
  if (connection == nullptr) return Base::Failure(Runtime::Code::DriveNotReady, "out of memory for the server connection");
  // The verbose form carries the SQLSTATE of a refusal (see ReadConnectFailure).
  PQsetErrorVerbosity(connection, PQERRORS_VERBOSE);
  const std::int64_t timeout = ConnectTimeoutMs(connection);
  const std::int64_t deadline = timeout < 0 ? -1 : NowMs() + timeout;
  PostgresPollingStatusType state =
      PQstatus(connection) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    if (Base::StopAsked(link.Stop)) {
      Drop(link);
      return Interrupted(Runtime::Code::DriveNotReady, "the connection was cancelled by a signal");
    }
    if (PQsocket(connection) >= 0)
      WaitForServer(link, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
    if (Base::StopAsked(link.Stop)) continue;
    if (deadline >= 0 && NowMs() >= deadline) {
      Drop(link);
      return Base::Failure(Runtime::Code::DriveNotReady, "timeout expired while connecting to the server");
    }
    const ConnStatusType before = PQstatus(connection);
    state = PQconnectPoll(connection);
    if (state == PGRES_POLLING_FAILED)
      inHandshake = before == CONNECTION_SSL_STARTUP && ChecksCertificate(connection);
  }
  if (state == PGRES_POLLING_FAILED) {
    ConnectFailure failure = ReadConnectFailure(connection);
    Drop(link);
    return Base::Failure(failure.Code, std::move(failure.Message));
  }
  PQsetErrorVerbosity(connection, PQERRORS_DEFAULT);
  if (!link.Warned) link.Warned = std::make_shared<bool>(false);
  PQsetNoticeReceiver(connection, NoteWarning, link.Warned.get());
  return Base::Done();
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
Base::Status ConnectOnce(ServerLink& link, bool& inHandshake) {
  inHandshake = false;
  if (link.Connection != nullptr) Drop(link);
  const auto hosts = EachHost(link.Uri);
  if (hosts.empty()) {
    // The URI (or key=value string) is expanded after the defaults, so
    // what it says wins.
    const char* values[std::size(DefaultSettings) + 1];
    for (std::size_t i = 0; i < std::size(DefaultSettings); ++i) values[i] = DefaultSettings[i].Value;
    values[std::size(DefaultSettings)] = link.Uri.c_str();
    link.Connection = PQconnectStartParams(DefaultKeywords.data(), values, 1);
    return PollConnect(link, inHandshake);
  }
  // Every host's failure is told, one after another, as libpq tells them.
  std::optional<Base::Status> refused;
  Base::Status last;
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
    if (!Base::Failed(last) || last.Interrupted) return last;
    inHandshake = inHandshake || handshake;
    if (last.Code != Runtime::Code::DriveNotReady && !refused) refused = last;
    told += (told.empty() ? "" : "\n") + last.Detail;
  }
  Base::Status failure = refused ? *refused : last;
  failure.Detail = told;
  return failure;
}

std::int64_t ServerWaitMs(const ServerLink& link) {
  if (link.WaitMs >= 0) return link.WaitMs;
  const char* text = std::getenv(ServerWaitVariable);
  if (text == nullptr || *text == '\0') return DefaultServerWaitSeconds * 1000;
  char* end = nullptr;
  const long long seconds = std::strtoll(text, &end, 10);
  if (*end != '\0' || seconds < 0) return DefaultServerWaitSeconds * 1000;
  return static_cast<std::int64_t>(seconds) * 1000;
}

// What an unreachable server is awaited as, in the wait's notice.
constexpr std::string_view AwaitedServer = "the base's server";
// A change that waits for its answer: another desk holds its row, most often.
constexpr std::string_view AwaitedDesk = "another desk or the base's server";
// A write sent again waits for its first attempt to end on the server.
constexpr std::string_view AwaitedAttempt = "the server to end the first attempt";
// Between two attempts to reach a server that is down.
constexpr std::int64_t RetryEveryMs = 250;
constexpr std::int64_t NoticeEveryMs = 1000;
// Failed TLS handshakes in a row that count as a refused certificate.
constexpr int HandshakesRefused = 3;

// The program's notice of the operation's wait, about once a second from
// its first second on.
void TellWait(ServerLink& link, std::string_view what, std::int64_t since) {
  const std::int64_t now = NowMs();
  if (link.Stop.Waiting == nullptr || now - since < NoticeEveryMs || now < link.NextNotice) return;
  link.Stop.Waiting(what, now - since);
  link.Noticed = true;
  link.NextNotice = now + NoticeEveryMs - (now - since) % NoticeEveryMs;
}

// The operation's wait is over; its notice goes.
void EndWait(ServerLink& link) {
  if (link.Noticed && link.Stop.Waiting != nullptr)
    link.Stop.Waiting({}, link.WaitStart >= 0 ? NowMs() - link.WaitStart : 0);
  link.Noticed = false;
  link.NextNotice = 0;
  link.WaitStart = -1;
}

// After a "not now" (a server not there or not yet promoted, a pooler's or
// a server's refusal for the moment, a connection lost or given up), the
// operation waits a moment and tries again: its wait began at the first
// such answer and lasts at most ORVELLAN_SERVER_WAIT in all, however many
// times the server answers and fails again. False when the time is up or a
// stop was asked for; the caller reports.
bool PauseBeforeRetry(ServerLink& link, std::string_view what = AwaitedServer,
                      std::int64_t pauseMs = RetryEveryMs, std::int64_t limitMs = -1) {
  if (link.WaitStart < 0) link.WaitStart = NowMs();
  const std::int64_t deadline = link.WaitStart + (limitMs >= 0 ? limitMs : ServerWaitMs(link));
  if (NowMs() >= deadline || Base::StopAsked(link.Stop)) return false;
  const std::int64_t until = std::min(deadline, NowMs() + pauseMs);
  while (NowMs() < until && !Base::StopAsked(link.Stop)) {
    const std::int64_t waited = NowMs() - link.WaitStart;
    WaitFor(link, -1, 0, std::min(until, link.WaitStart + (waited / NoticeEveryMs + 1) * NoticeEveryMs));
    TellWait(link, what, link.WaitStart);
  }
  return !Base::StopAsked(link.Stop);
}

// Connects; a server that cannot be reached (down, or a standby not yet
// promoted, or one that says "not now") is tried again until the
// operation's wait runs out. Refusals (a password, a missing base, a
// certificate) are final at once.
Base::Status Connect(ServerLink& link) {
  int handshakes = 0;
  for (;;) {
    bool inHandshake = false;
    Base::Status status = ConnectOnce(link, inHandshake);
    if (!Base::Failed(status) || status.Interrupted) return status;
    // A handshake that fails again and again where a certificate is
    // checked is a refusal (a certificate that does not verify stays so);
    // a server that was going down answers otherwise at the next attempt.
    handshakes = inHandshake ? handshakes + 1 : 0;
    if (handshakes >= HandshakesRefused) {
      status.Detail = "the server's certificate was not accepted: " + status.Detail;
      return status;
    }
    if (status.Code != Runtime::Code::DriveNotReady) return status;
    if (!PauseBeforeRetry(link)) {
      if (Base::StopAsked(link.Stop))
        return Interrupted(Runtime::Code::DriveNotReady, "the connection was cancelled by a signal");
      return status;
    }
  }
}

Base::Status Open(ServerLink& link) {
  if (link.Connection != nullptr) {
    // A server that went away while the desk waited has closed the
    // socket; reading what is there notices it without a round trip.
    PQconsumeInput(link.Connection);
    if (PQstatus(link.Connection) == CONNECTION_OK) return Base::Done();
  }
  return Connect(link);
}

// Rolls back what a failed transaction began; the failure already at hand
// is the one reported. Sent without waiting for the answer: a server that
// stopped answering must not hold the program, and a rollback the server
// never gets happens anyway when the connection goes.
void Abandon(ServerLink& link) {
  link.InTransaction = false;
  if (link.Connection == nullptr || PQstatus(link.Connection) != CONNECTION_OK) return;
  if (PQsendQuery(link.Connection, "ROLLBACK") == 0) {
    Drop(link);
    return;
  }
  for (;;) {
    if (PQflush(link.Connection) != 1 && PQconsumeInput(link.Connection) != 0 &&
        PQisBusy(link.Connection) == 0)
      break;
    if (PQstatus(link.Connection) == CONNECTION_BAD || Base::StopAsked(link.Stop)) {
      Drop(link);
      return;
    }
    WaitForServer(link);
  }
  while (PGresult* next = PQgetResult(link.Connection)) PQclear(next);
}

// What was sent, awaited, so that a stop asked for meanwhile is seen: the
// connection is then closed at once and nullptr comes back with
// interrupted. No cancel request is sent: libpq's waits for the server's
// answer, and a frozen server would hold the program in it. The server ends
// the statement once it sees the connection gone (each session checks for
// that every second, see SchemaVersion).
//
// Silence is a fault too: a server that gives no answer for a second is
// said on the notice, and one that gives none within SilenceLimitMs is
// given up (the connection dropped, link.Silent set, nullptr back), so the
// operation goes on as after a lost connection: a read again, a write
// looked for by its token. A frozen host keeps its connections open and
// its kernel acknowledges what is sent, so nothing below the program
// would ever notice it.
constexpr std::int64_t SilenceLimitMs = 10000;

PGresult* Await(ServerLink& link, bool& interrupted) {
  PGconn* connection = link.Connection;
  const std::int64_t sent = NowMs();
  const std::int64_t limit = sent + SilenceLimitMs;
  // The wait told counts from the operation's first "not now", if any.
  auto silence = [&](short events) {
    const std::int64_t since = link.WaitStart >= 0 ? link.WaitStart : sent;
    const std::int64_t waited = NowMs() - since;
    WaitForServer(link, events,
                  std::min(limit, since + (waited / NoticeEveryMs + 1) * NoticeEveryMs));
    TellWait(link, link.Changing ? AwaitedDesk : AwaitedServer, since);
    return NowMs() >= limit;
  };
  auto giveUp = [&](bool stopped) -> PGresult* {
    interrupted = stopped;
    if (!stopped)
      link.Lost = "no answer from the server in " + std::to_string(SilenceLimitMs / 1000) +
                  " s; the connection was given up";
    Drop(link);
    return nullptr;
  };
  for (;;) {
    const int flushed = PQflush(connection);
    if (flushed != 1) break;
    if (Base::StopAsked(link.Stop)) return giveUp(true);
    if (silence(POLLIN | POLLOUT)) return giveUp(false);
  }
  for (;;) {
    if (PQconsumeInput(connection) == 0) {  // the connection is lost: PQgetResult says so
      link.Lost = PQerrorMessage(connection);
      break;
    }
    if (PQisBusy(connection) == 0) break;
    if (Base::StopAsked(link.Stop)) return giveUp(true);
    if (silence(POLLIN)) {
      if (PQconsumeInput(connection) != 0 && PQisBusy(connection) == 0) break;
      if (PQstatus(connection) == CONNECTION_BAD) {
        link.Lost = PQerrorMessage(connection);
        break;
      }
      return giveUp(false);
    }
  }
  // An answer that came after the notice: the notice goes, unless the
  // operation waits on for a server that is not there.
  if (link.Noticed && link.WaitStart < 0) EndWait(link);
  // The last result counts, as with PQexecParams; an error before it wins.
  PGresult* kept = nullptr;
  while (PGresult* next = PQgetResult(connection)) {
    const ExecStatusType status = PQresultStatus(next);
    const bool keptFailed = kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR;
    if (keptFailed && status != PGRES_FATAL_ERROR) {
      PQclear(next);
      continue;
    }
    PQclear(kept);
    kept = next;
  }
  return kept;
}

std::string_view SqlStateOf(const PGresult* result) {
  const char* field = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return field == nullptr ? std::string_view{} : field;
}

// The hot statements go prepared, once per connection, under names drawn
// at random for it: through a pooler, other sessions share the server
// connections, and a name they could foresee (one made from the text, say)
// they could prepare first with a statement of their own.
constexpr std::size_t PreparedSlots = 32;

std::uint64_t BigEndian(const char* bytes, int length);

std::string PreparedName(const ServerLink& link, int slot) {
  char name[40];
  std::snprintf(name, sizeof name, "orvellan_%016llx_%d", static_cast<unsigned long long>(link.Names),
                slot);
  return name;
}

// The statement's slot among those prepared; -1 when it goes unnamed.
int SlotOf(const ServerLink& link, const Sql::Statement& statement) {
  if (statement.Script || statement.Slot < 0 || link.Unnamed || link.InTransaction) return -1;
  return static_cast<std::size_t>(statement.Slot) < PreparedSlots ? statement.Slot : -1;
}

// The statement prepared on this connection when it is not yet; false when
// it goes unnamed this time (or the connection went: the caller sees it).
// A name that already exists is someone else's: from then on this
// connection sends its statements whole.
bool Prepare(ServerLink& link, const Sql::Statement& statement, int count, bool& interrupted) {
  const std::uint32_t bit = 1u << statement.Slot;
  if ((link.Prepared & bit) != 0) return true;
  if (link.Prepared == 0) {
    const std::string drawn = NewRequestToken();
    if (drawn.empty()) return false;
    link.Names = BigEndian(drawn.data(), 8);
  }
  const std::string name = PreparedName(link, statement.Slot);
  if (PQsendPrepare(link.Connection, name.c_str(), statement.Sql.c_str(), count, nullptr) == 0)
    return false;
  PGresult* prepared = Await(link, interrupted);
  const bool done = PQresultStatus(prepared) == PGRES_COMMAND_OK;
  if (SqlStateOf(prepared) == "42P05") link.Unnamed = true;
  PQclear(prepared);
  if (done) link.Prepared |= bit;
  return done && !interrupted;
}

// A statement sent and its result awaited (see Await).
PGresult* Execute(ServerLink& link, const Sql::Statement& statement, int count,
                  const char* const* values, const int* lengths, const int* formats,
                  bool& interrupted) {
  interrupted = false;
  link.Lost.clear();
  if (link.Warned) *link.Warned = false;
  const int slot = SlotOf(link, statement);
  if (slot >= 0) {
    if (Prepare(link, statement, count, interrupted)) {
      const std::string name = PreparedName(link, slot);
      if (PQsendQueryPrepared(link.Connection, name.c_str(), count, values, lengths, formats,
                              BinaryFormat) == 0)
        return nullptr;
      PGresult* result = Await(link, interrupted);
      // A pooler in transaction pooling hands each transaction the server
      // connection it has free, which may not hold the statement: from then
      // on this connection sends its statements whole. Nothing was done.
      if (interrupted || SqlStateOf(result) != "26000") return result;
      PQclear(result);
      link.Unnamed = true;
      link.Prepared = 0;
    }
    if (interrupted || link.Connection == nullptr || PQstatus(link.Connection) != CONNECTION_OK)
      return nullptr;
  }
  PGconn* connection = link.Connection;
  const int sent = statement.Script
                       ? PQsendQuery(connection, statement.Sql.c_str())
                       : PQsendQueryParams(connection, statement.Sql.c_str(), count, nullptr, values,
                                           lengths, formats, BinaryFormat);
  if (sent == 0) return nullptr;
  return Await(link, interrupted);
}

// A refusal to write from a server in recovery: through a pooler during a
// failover, a standby (or the old primary come back as one) may be the
// server the pooler still points at. Told by its code, then asked of the
// server itself, since the code alone is shared with other refusals. The
// transaction the refusal came in is rolled back first.
bool BoolAt(const PGresult* result, int row, int column);

bool InRecoveryRefusal(ServerLink& link, const PGresult* refused) {
  const std::string_view state = SqlStateOf(refused);
  if ((state != "25006" && state != "0A000") || link.Connection == nullptr ||
      PQstatus(link.Connection) != CONNECTION_OK)
    return false;
  if (link.InTransaction) Abandon(link);
  if (link.Connection == nullptr) return false;
  bool interrupted = false;
  const Sql::Statement recovery = {"", "SELECT pg_catalog.pg_is_in_recovery()"};
  Result asked;
  asked.Reset(Execute(link, recovery, 0, nullptr, nullptr, nullptr, interrupted));
  return !interrupted && PQresultStatus(asked.Handle) == PGRES_TUPLES_OK && asked.Rows() == 1 &&
         BoolAt(asked.Handle, 0, 0);
}

// One statement with its parameters, binary results. A read that finds the
// connection lost, or a "not now" answer, connects again and is tried
// again within the operation's wait; a write is not, since it may have been
// done (RunOnce looks for it); nothing is inside a transaction, which went
// with the connection.
Base::Status Run(ServerLink& link, Result& result, const Sql::Statement& statement,
           const std::vector<Param>& params, Work work) {
  if (!link.InTransaction) {
    if (Base::Status opened = Open(link); Base::Failed(opened)) return opened;
  } else if (link.Connection == nullptr) {
    return Base::Failure(Runtime::Code::DriveNotReady, "the connection to the server was lost");
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& param : params) {
    values.push_back(param.Value ? param.Value->data() : nullptr);
    lengths.push_back(param.Value ? static_cast<int>(param.Value->size()) : 0);
    formats.push_back(param.Binary ? BinaryFormat : TextFormat);
  }
  Sql::Statement named = statement;
  named.Sql = Sql::InSchema(statement.Sql, link.Schema);
  for (int attempt = 0;; ++attempt) {
    bool interrupted = false;
    result.Reset(Execute(link, named, static_cast<int>(params.size()), values.data(),
                         lengths.data(), formats.data(), interrupted));
    if (interrupted)
      return Interrupted(work == Work::Read ? Runtime::Code::DiskRead : Runtime::Code::DiskWrite,
                         "the statement was cancelled by a signal");
    const ExecStatusType status = PQresultStatus(result.Handle);
    if (result.Handle != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
      return Base::Done();
    Base::Status failure = Base::Failure(StatementFailureCode(link.Connection, result.Handle, work),
                             StatementMessage(link, result.Handle));
    if (InRecoveryRefusal(link, result.Handle)) failure.Code = Runtime::Code::DriveNotReady;
    if (work == Work::Read && !link.InTransaction && failure.Code == Runtime::Code::DriveNotReady) {
      // The first time at once: a server restarted since the last
      // statement is there again.
      Drop(link);
      if (attempt > 0 && !PauseBeforeRetry(link)) {
        if (Base::StopAsked(link.Stop))
          return Interrupted(Runtime::Code::DiskRead, "the statement was cancelled by a signal");
        return failure;
      }
      if (Base::Status again = Connect(link); Base::Failed(again)) return again;
      continue;
    }
    if (link.InTransaction) Abandon(link);
    return failure;
  }
}

Base::Status RunAlone(ServerLink& link, const Sql::Statement& statement, Work work) {
  Result result;
  return Run(link, result, statement, {}, work);
}

std::uint64_t BigEndian(const char* bytes, int length) {
  std::uint64_t value = 0;
  for (int i = 0; i < length; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A binary integer field of any width.
std::int64_t IntegerAt(const PGresult* result, int row, int column) {
  const int length = PQgetlength(result, row, column);
  const std::uint64_t value = BigEndian(PQgetvalue(result, row, column), length);
  if (length == 8) return static_cast<std::int64_t>(value);
  if (length == 4) return static_cast<std::int32_t>(value);
  return static_cast<std::int16_t>(value);
}

bool BoolAt(const PGresult* result, int row, int column) {
  return PQgetlength(result, row, column) == 1 && PQgetvalue(result, row, column)[0] != 0;
}

std::string_view BytesAt(const PGresult* result, int row, int column) {
  return {PQgetvalue(result, row, column),
          static_cast<std::size_t>(PQgetlength(result, row, column))};
}

Base::Status RecordFrom(std::string_view bytes, std::int64_t position, Base::RecordBytes& record) {
  if (bytes.size() != Base::RecordSize)
    return Base::Failure(Runtime::Code::DiskRead,
                   "the server's base is damaged: the record at position " + std::to_string(position) +
                       " is " + std::to_string(bytes.size()) + " bytes long where a record is " +
                       std::to_string(Base::RecordSize));
  std::memcpy(record.data(), bytes.data(), Base::RecordSize);
  return Base::Done();
}

// The base's one counter row; a base changed by hand may hold none or
// several, and the message says which.
Base::Status OneCounterRow(const Result& result) {
  const int rows = result.Rows();
  if (rows == 1) return Base::Done();
  return Base::Failure(Runtime::Code::DiskRead,
                 "the server's base is damaged: orvellan_base holds " + std::to_string(rows) +
                     " rows where it must hold exactly one (the schema version and the plane count)");
}

// The count of the one counter row, read with where the planes end (see
// Sql::RecordCount): a count changed by hand to another would have desks
// and loads add planes where no reader looks, or never read some.
Base::Status TrueCount(const Result& result, std::uint64_t& count) {
  count = 0;
  if (Base::Status one = OneCounterRow(result); Base::Failed(one)) return one;
  const std::int64_t counted = IntegerAt(result.Handle, 0, 0);
  const std::int64_t end = IntegerAt(result.Handle, 0, 1);
  if (counted != end)
    return Base::Failure(Runtime::Code::DiskRead,
                   "the server's base is damaged: orvellan_base counts " + std::to_string(counted) +
                       " planes where they end at position " + std::to_string(end));
  count = static_cast<std::uint64_t>(counted);
  return Base::Done();
}

// The schema version the base records; a database without the base says so.
Base::Status ReadSchemaVersion(ServerLink& link, std::int64_t& version) {
  Result result;
  if (Base::Status read = Run(link, result, Sql::SchemaVersion, {}, Work::Read); Base::Failed(read)) {
    // The table missing: a database without the desk's base.
    if (read.Code == Runtime::Code::FileNotFound)
      read.Detail = "the server holds no ticket desk base (orvellan-base init creates one): " +
                    read.Detail;
    return read;
  }
  if (Base::Status one = OneCounterRow(result); Base::Failed(one)) return one;
  version = IntegerAt(result.Handle, 0, 0);
  link.Schema = BytesAt(result.Handle, 0, 2);
  return Base::Done();
}

Base::Status VersionRefused(std::int64_t found, std::string_view hint) {
  return Base::Failure(Runtime::Code::FileNotFound,
                 "the server's base has schema version " + std::to_string(found) +
                     "; this program knows version " + std::to_string(ServerSchemaVersion) +
                     std::string(hint));
}

Base::Status BeginOpen(ServerLink& link, const Sql::Statement& begin);
Base::Status Commit(ServerLink& link, Work work);

Base::Status CheckSchema(ServerLink& link) {
  if (link.SchemaChecked) return Base::Done();
  std::int64_t version = 0;
  if (Base::Status begun = BeginOpen(link, Sql::BeginByName); Base::Failed(begun)) return begun;
  if (Base::Status read = ReadSchemaVersion(link, version); Base::Failed(read)) {
    ServerEndTransaction(link);
    return read;
  }
  if (Base::Status ended = Commit(link, Work::Read); Base::Failed(ended)) return ended;
  if (version < OldestServedSchemaVersion || version > ServerSchemaVersion)
    return VersionRefused(
        version, version == 1 ? " (orvellan-base grant ROLE URI brings it up to date)" : "");
  link.SchemaChecked = true;
  return Base::Done();
}

// Connected, the schema checked. The check is the connection's first
// statement: through a pooler whose server is away it is where the "not
// now" comes (a login retry, a closed server connection), so it is waited
// for as the connection is.
Base::Status Ready(ServerLink& link) {
  for (;;) {
    if (Base::Status opened = Open(link); Base::Failed(opened)) return opened;
    Base::Status checked = CheckSchema(link);
    if (!Unsettled(checked)) return checked;
    Drop(link);
    if (!PauseBeforeRetry(link)) {
      if (Base::StopAsked(link.Stop))
        return Interrupted(Runtime::Code::DriveNotReady, "the connection was cancelled by a signal");
      return checked;
    }
  }
}

// The advisory lock of a write's token: its first eight bytes (0 for the
// empty token of a write that is never looked for).
std::int64_t TokenValue(const std::string& token) {
  if (token.size() < 8) return 0;
  return static_cast<std::int64_t>(BigEndian(token.data(), 8));
}
Param TokenKey(const std::string& token) { return Number(TokenValue(token)); }

// The plane number of a log entry, from its third line; none when the entry
// is not one the desk wrote.
std::optional<std::string> EntryPlaneNumber(std::string_view entry) {
  std::size_t line = 0;
  for (int skip = 0; skip < 2; ++skip) {
    line = entry.find("\r\n", line);
    if (line == std::string_view::npos) return std::nullopt;
    line += 2;
  }
  std::string_view rest = entry.substr(line);
  if (!rest.starts_with(Base::PlaneNumberLabel)) return std::nullopt;
  rest.remove_prefix(Base::PlaneNumberLabel.size());
  const std::size_t end = rest.find("\r\n");
  const std::string_view digits = rest.substr(0, end);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(digits);
}

// A transaction begun on a link that is open.
Base::Status BeginOpen(ServerLink& link, const Sql::Statement& begin) {
  if (Base::Status begun = RunAlone(link, begin, Work::Write); Base::Failed(begun)) return begun;
  link.InTransaction = true;
  return Base::Done();
}

Base::Status Begin(ServerLink& link, const Sql::Statement& begin) {
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  return BeginOpen(link, begin);
}

Base::Status Commit(ServerLink& link, Work work) {
  Base::Status committed = RunAlone(link, Sql::CommitWork, work);
  link.InTransaction = false;
  return committed;
}

// Whether a write with this token was committed, asked once the attempt
// that carried it has provably ended: every attempt holds the token's
// advisory lock from its start until its transaction ends, so the lock is
// had here only after an attempt still running on the server (its
// statement waiting for a row, its connection cut on the client's side
// only) has ended. A load's session left waiting for the commit that never
// came is ended. The wait is bounded by the operation's, and said on the
// notice after a second. The look comes in a statement after the lock,
// with a snapshot that sees what that attempt committed; a write found
// there is trusted only once this transaction's own commit, with a
// transaction id of its own, has come back (see ClaimCommit).
constexpr std::int64_t LockPollMs = 50;

// A server that answers is not an unreachable one: with the wait for those
// set to 0, the first attempt is still waited for as long as by default.
std::int64_t AttemptWaitMs(const ServerLink& link) {
  const std::int64_t wait = ServerWaitMs(link);
  return wait > 0 ? wait : DefaultServerWaitSeconds * 1000;
}

Base::Status LookForToken(ServerLink& link, const Sql::Statement& done, const std::string& token,
                    bool& found) {
  found = false;
  if (Base::Status begun = Begin(link, Sql::BeginBounded); Base::Failed(begun)) return begun;
  for (;;) {
    Result locked;
    if (Base::Status lock = Run(link, locked, Sql::TryLockToken, {TokenKey(token)}, Work::Read);
        Base::Failed(lock))
      return lock;
    if (BoolAt(locked.Handle, 0, 0)) break;
    // The server keeps what a transaction read of the sessions' states until
    // it ends: without a fresh look, an attempt seen waiting for a row at the
    // first poll would never be seen idle afterwards, and never ended.
    Result cleared;
    if (Base::Status clear = Run(link, cleared, Sql::FreshActivity, {}, Work::Read); Base::Failed(clear))
      return clear;
    Result ended;
    if (Base::Status end = Run(link, ended, Sql::EndAbandoned, {TokenKey(token)}, Work::Read); Base::Failed(end))
      return end;
    // Held by other logins only: the attempt has ended, and a squatter holds
    // nothing the look needs. One sent again is still stored at most once:
    // the token is unique in its table.
    Result own;
    if (Base::Status counted = Run(link, own, Sql::OwnKeyHolders, {TokenKey(token)}, Work::Read);
        Base::Failed(counted))
      return counted;
    if (IntegerAt(own.Handle, 0, 0) == 0) break;
    if (!PauseBeforeRetry(link, AwaitedAttempt, LockPollMs, AttemptWaitMs(link))) {
      Abandon(link);
      if (Base::StopAsked(link.Stop))
        return Interrupted(Runtime::Code::DriveNotReady, "the wait for the server was cancelled by a signal");
      return Base::Failure(Runtime::Code::DriveNotReady,
                     "the first attempt of the write still holds its lock on the server after " +
                         std::to_string(AttemptWaitMs(link) / 1000) +
                         " s; whether it was stored is not known");
    }
  }
  Result look;
  if (Base::Status looked = Run(link, look, done, {Bytes(token)}, Work::Read); Base::Failed(looked))
    return looked;
  found = look.Rows() == 1;
  if (!found) return Base::Done();
  Result claimed;
  return Run(link, claimed, Sql::ClaimCommit, {}, Work::Read);
}

// After a write's attempt went unanswered: the token says whether it was
// done, and one not done goes once more inside the transaction that holds
// the token's lock, so a first attempt still on its way can never commit
// beside it (and if it commits first, its token is seen).
// A write's answer that came with a warning is not taken as proof: its
// outcome is asked again, as after a lost answer.
Base::Status Proven(const ServerLink& link, Base::Status status) {
  if (Base::Failed(status) || !link.Warned || !*link.Warned) return status;
  return Base::Failure(Runtime::Code::DriveNotReady,
                 "the server warned with its answer to the write, which proves nothing");
}

Base::Status Settle(ServerLink& link, Result& result, const Sql::Statement& write,
              const std::vector<Param>& params, const Sql::Statement& done, const std::string& token,
              bool& already) {
  bool found = false;
  if (Base::Status looked = LookForToken(link, done, token, found); Base::Failed(looked)) return looked;
  if (found) {
    Base::Status committed = Proven(link, Commit(link, Work::Read));
    already = !Base::Failed(committed);
    return committed;
  }
  if (Base::Status again = Run(link, result, write, params, Work::Write); Base::Failed(again)) return again;
  return Proven(link, Commit(link, Work::Write));
}

// A write whose connection was lost on the way (a server restarted, a
// standby promoted, a cut line, a frozen host given up) may or may not have
// been committed. Its first attempt is once, the write alone in one request
// (see Sql::BookAlone); the attempt sent again is write with its
// parameters. Connected again, the token says which once the attempt
// has ended (Settle); when that is cut short in turn (its own commit's
// answer lost, say), it is asked again, within the operation's wait.
// already: an earlier attempt had done it.
Base::Status RunOnce(ServerLink& link, Result& result, const Sql::Statement& once,
               const Sql::Statement& write, const std::vector<Param>& params,
               const Sql::Statement& done, const std::string& token, bool& already) {
  already = false;
  struct Changing {
    ServerLink& Link;
    ~Changing() { Link.Changing = false; }
  } changing{link};
  link.Changing = true;
  Base::Status attempt = Run(link, result, once, {}, Work::Write);
  if (!token.empty()) attempt = Proven(link, std::move(attempt));
  if (!Unsettled(attempt) || token.empty()) return attempt;
  for (bool first = true;; first = false) {
    if (!first && !PauseBeforeRetry(link)) {
      if (Base::StopAsked(link.Stop))
        return Interrupted(Runtime::Code::DriveNotReady, "the wait for the server was cancelled by a signal");
      return attempt;
    }
    Base::Status connected = Ready(link);
    // Not connected again: the write's own failure is the one reported.
    if (Base::Failed(connected)) return connected.Interrupted ? connected : attempt;
    Base::Status settled = Settle(link, result, write, params, done, token, already);
    if (!Unsettled(settled)) return settled;
    attempt = std::move(settled);
  }
}

Base::Status LockLoadToken(ServerLink& link, const std::string& token) {
  Result locked;
  return Run(link, locked, Sql::LockToken, {TokenKey(token)}, Work::Write);
}

// Reads plane rows (position, record) into records, checking that they are
// the positions from first on, one after another.
Base::Status TakeRecords(const Result& result, std::uint64_t first, std::vector<Base::RecordBytes>& records) {
  const int rows = result.Rows();
  records.resize(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    const std::int64_t position = IntegerAt(result.Handle, row, 0);
    if (position != static_cast<std::int64_t>(first) + row) {
      records.resize(static_cast<std::size_t>(row));  // those before the gap
      return Base::Failure(Runtime::Code::DiskRead,
                     "the server's base is damaged: record " + std::to_string(first + row) +
                         " is missing (the next one found is at " + std::to_string(position) + ")");
    }
    if (Base::Status taken = RecordFrom(BytesAt(result.Handle, row, 1), position,
                                  records[static_cast<std::size_t>(row)]);
        Base::Failed(taken)) {
      records.resize(static_cast<std::size_t>(row));  // those before the short one
      return taken;
    }
  }
  return Base::Done();
}

// One operation of the base: a wait it began for the server ends with it,
// and its notice goes.
struct Operation {
  ServerLink& Link;
  explicit Operation(ServerLink& link) : Link(link) { EndWait(Link); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() { EndWait(Link); }
};

}  // namespace

bool ServerSupported() { return true; }

Base::Status ConnectServer(ServerLink& link) {
  const Operation operation(link);
  return Ready(link);
}

void DisconnectServer(ServerLink& link) { Drop(link); }

namespace {

// What another session's settings left on a pooler's shared server
// connection make a read outside a transaction fail with: a role without
// the rights (SET ROLE), a statement or lock timeout of a moment.
bool LeftByAnotherSession(std::string_view state) {
  return state == "42501" || state == "57014" || state == "55P03";
}

// A read outside a transaction, made once more in a transaction of the
// desk's own, which sets those back, when such a failure came: one that
// comes again is the read's own. The hot reads stay one statement, with
// no settings, as long as nothing is amiss.
Base::Status ReadAlone(ServerLink& link, Result& result, const Sql::Statement& statement,
                 const std::vector<Param>& params) {
  Base::Status read = Run(link, result, statement, params, Work::Read);
  if (!Base::Failed(read) || read.Interrupted || link.InTransaction ||
      !LeftByAnotherSession(SqlStateOf(result.Handle)))
    return read;
  if (Base::Status begun = BeginOpen(link, Sql::BeginRead); Base::Failed(begun)) return begun;
  if (Base::Status again = Run(link, result, statement, params, Work::Read); Base::Failed(again)) return again;
  return Commit(link, Work::Read);
}

}  // namespace

Base::Status ServerCount(ServerLink& link, std::uint64_t& count) {
  const Operation operation(link);
  count = 0;
  Result result;
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  if (Base::Status read = ReadAlone(link, result, Sql::RecordCount, {}); Base::Failed(read)) return read;
  return TrueCount(result, count);
}

Base::Status ServerFind(ServerLink& link, std::uint16_t number, Base::FoundPlane& found) {
  const Operation operation(link);
  found = {};
  Result result;
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  if (Base::Status read = ReadAlone(link, result, Sql::FindNumber, {Number(number)}); Base::Failed(read))
    return read;
  if (result.Rows() == 0) return Base::Done();
  if (Base::Status taken = RecordFrom(BytesAt(result.Handle, 0, 1), IntegerAt(result.Handle, 0, 0), found.Record);
      Base::Failed(taken))
    return taken;
  found.Index = IntegerAt(result.Handle, 0, 0);
  return Base::Done();
}

Base::Status ServerRead(ServerLink& link, std::uint64_t from, std::size_t max,
                  std::vector<Base::RecordBytes>& records) {
  const Operation operation(link);
  records.clear();
  if (max == 0) return Base::Done();
  if (!link.InTransaction)
    if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  Result result;
  if (Base::Status read = ReadAlone(link, result, Sql::ReadFrom,
                              {Number(static_cast<std::int64_t>(from)), Number(static_cast<std::int64_t>(max))});
      Base::Failed(read))
    return read;
  return TakeRecords(result, from, records);
}

Base::Status ServerAppend(ServerLink& link, const Base::RecordBytes& record) {
  const Operation operation(link);
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  const std::string token = NewRequestToken();
  Result result;
  bool already = false;
  const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
  return RunOnce(link, result, Sql::AppendAlone(bytes, token, TokenValue(token)), Sql::Append,
                 {Bytes(record), Bytes(token), TokenKey(token)}, Sql::Appended, token, already);
}

Base::Status ServerBook(ServerLink& link, std::int64_t position, std::string_view entry,
                  Base::Booking& booking) {
  const Operation operation(link);
  booking = Base::Booking::SoldOut;
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  const std::string token = NewRequestToken();
  Result result;
  bool already = false;
  if (Base::Status booked = RunOnce(link, result, Sql::BookAlone(position, entry, token, TokenValue(token)),
                              Sql::Book,
                              {Number(position), Bytes(entry), Bytes(token), TokenKey(token)},
                              Sql::Booked, token, already);
      Base::Failed(booked))
    return booked;
  if (already || result.Rows() == 1) booking = Base::Booking::Booked;
  return Base::Done();
}

namespace {

// The clerks' functions and role, the reporting views and their role: in the
// transaction that makes or brings up to date the tables. timedOut: a
// statement gave up its wait for a lock (see Sql::BeginGrant).
Base::Status MakeRolesAndViews(ServerLink& link, bool& timedOut) {
  timedOut = false;
  std::vector<std::string> statements = ReportingStatements();
  for (std::string& statement : ClerkStatements()) statements.push_back(std::move(statement));
  for (const std::string& statement : statements) {
    Result made;
    if (Base::Status failed = Run(link, made, {"", statement}, {}, Work::Write); Base::Failed(failed)) {
      timedOut = SqlStateOf(made.Handle) == "55P03";
      return failed;
    }
  }
  return Base::Done();
}

// What grant waits for when desks, clerks or reports hold the tables.
constexpr std::string_view AwaitedTables = "the sessions using the base's tables";
constexpr std::int64_t GrantRetryMs = 500;

// One attempt of grant: its locks in the functions' order (the counter
// row's table, read first, then the planes, then the log), each wait for
// one given up after a moment (timedOut), so that a grant queued behind a
// long transaction never holds the desks' bookings queued behind it.
Base::Status GrantOnce(ServerLink& link, const std::string& role, bool& timedOut) {
  timedOut = false;
  if (Base::Status begun = BeginOpen(link, Sql::BeginGrant); Base::Failed(begun)) return begun;
  // Versions 1 and 2 are brought up to date here.
  std::int64_t found = 0;
  Base::Status read = ReadSchemaVersion(link, found);
  if (!Base::Failed(read) && (found < 1 || found > ServerSchemaVersion)) read = VersionRefused(found, "");
  if (Base::Failed(read)) {
    ServerEndTransaction(link);
    return read;
  }
  if (Base::Status made = MakeRolesAndViews(link, timedOut); Base::Failed(made)) return made;
  if (found != ServerSchemaVersion) {
    const Sql::Statement upgrade = {"", "UPDATE orvellan_base SET schema_version = " +
                                            std::to_string(ServerSchemaVersion)};
    Result upgraded;
    if (Base::Status made = Run(link, upgraded, upgrade, {}, Work::Write); Base::Failed(made)) {
      timedOut = SqlStateOf(upgraded.Handle) == "55P03";
      return made;
    }
  }
  if (Base::Status granted = RunAlone(link, {"", GrantClerk(role)}, Work::Write); Base::Failed(granted))
    return granted;
  link.SchemaChecked = false;
  return Commit(link, Work::Write);
}

}  // namespace

Base::Status ServerCreateSchema(ServerLink& link, bool& created) {
  const Operation operation(link);
  created = false;
  if (Base::Status opened = Open(link); Base::Failed(opened)) return opened;
  if (Base::Status begun = BeginOpen(link, Sql::BeginByName); Base::Failed(begun)) return begun;
  Result exists;
  if (Base::Status looked = Run(link, exists, Sql::SchemaExists, {}, Work::Read); Base::Failed(looked)) return looked;
  if (exists.Rows() == 1 && BoolAt(exists.Handle, 0, 0)) {
    Abandon(link);
    return Base::Done();
  }
  for (const Sql::Statement& statement : Sql::SchemaStatements)
    if (Base::Status made = RunAlone(link, statement, Work::Write); Base::Failed(made)) return made;
  bool timedOut = false;
  if (Base::Status made = MakeRolesAndViews(link, timedOut); Base::Failed(made)) return made;
  Result first;
  if (Base::Status made = Run(link, first, Sql::FirstRow, {Number(ServerSchemaVersion)}, Work::Write);
      Base::Failed(made))
    return made;
  if (Base::Status committed = Commit(link, Work::Write); Base::Failed(committed)) return committed;
  created = true;
  return Base::Done();
}

// Tried again while the tables are held, with the wait on the notice, for
// as long as a desk waits for an attempt of its own.
Base::Status ServerGrantClerk(ServerLink& link, const std::string& role) {
  const Operation operation(link);
  for (;;) {
    if (Base::Status opened = Open(link); Base::Failed(opened)) return opened;
    bool timedOut = false;
    Base::Status granted = GrantOnce(link, role, timedOut);
    if (!timedOut) return granted;
    if (!PauseBeforeRetry(link, AwaitedTables, GrantRetryMs, AttemptWaitMs(link))) {
      if (Base::StopAsked(link.Stop))
        return Interrupted(Runtime::Code::DiskWrite, "the wait for the base's tables was cancelled by a signal");
      granted.Detail = "the base's tables were held by other sessions for " +
                       std::to_string(AttemptWaitMs(link) / 1000) + " s: " + granted.Detail;
      return granted;
    }
  }
}

Base::Status ServerBeginSnapshot(ServerLink& link) {
  const Operation operation(link);
  // One snapshot for the planes and the log, so they belong together.
  return Begin(link, Sql::BeginSnapshot);
}

Base::Status ServerReadLog(ServerLink& link, Base::LogCursor& cursor, std::string& piece) {
  const Operation operation(link);
  piece.clear();
  if (!link.InTransaction)
    if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  Result result;
  if (Base::Status read = ReadAlone(link, result, Sql::LogFrom,
                              {Number(static_cast<std::int64_t>(cursor.Next)), Number(Sql::LogPieceRows)});
      Base::Failed(read))
    return read;
  const int rows = result.Rows();
  for (int row = 0; row < rows; ++row) piece.append(BytesAt(result.Handle, row, 1));
  if (rows > 0) cursor.Next = static_cast<std::uint64_t>(IntegerAt(result.Handle, rows - 1, 0));
  return Base::Done();
}

Base::Status ServerBeginLoad(ServerLink& link, Base::LoadKind kind, Base::LoadReport& report) {
  const Operation operation(link);
  report = {};
  if (Base::Status begun = Begin(link, Sql::BeginBounded); Base::Failed(begun)) return begun;
  Result count;
  if (Base::Status locked = Run(link, count, Sql::LockForLoad, {}, Work::Read); Base::Failed(locked)) return locked;
  if (Base::Status counted = TrueCount(count, report.RecordsBefore); Base::Failed(counted)) {
    Abandon(link);
    return counted;
  }
  if (kind != Base::LoadKind::IntoEmpty) return Base::Done();
  Result any;
  if (Base::Status looked = Run(link, any, Sql::AnyEntry, {}, Work::Read); Base::Failed(looked)) return looked;
  if (report.RecordsBefore != 0 || BoolAt(any.Handle, 0, 0)) {
    report.NotEmpty = true;
    Abandon(link);
  }
  return Base::Done();
}

Base::Status ServerLoadRecords(ServerLink& link, std::uint64_t first, std::string_view records,
                         const std::string& token) {
  const Operation operation(link);
  const std::uint64_t count = records.size() / Base::RecordSize;
  for (std::uint64_t done = 0; done < count; done += Sql::LoadPieceRecords) {
    const std::uint64_t piece = std::min<std::uint64_t>(Sql::LoadPieceRecords, count - done);
    Result loaded;
    // The load's first piece carries its token, and its lock is held from
    // then on, so a look after a lost commit waits for the load to end.
    const bool carries = done == 0 && !token.empty();
    if (carries)
      if (Base::Status locked = LockLoadToken(link, token); Base::Failed(locked)) return locked;
    if (Base::Status stored = Run(link, loaded, Sql::LoadRecords,
                            {Number(static_cast<std::int64_t>(first + done)),
                             Bytes(records.substr(done * Base::RecordSize, piece * Base::RecordSize)),
                             carries ? Bytes(token) : Null()},
                            Work::Write);
        Base::Failed(stored))
      return stored;
  }
  return Base::Done();
}

Base::Status ServerLoadEntry(ServerLink& link, std::string_view entry, const std::string& token) {
  const Operation operation(link);
  if (!token.empty())
    if (Base::Status locked = LockLoadToken(link, token); Base::Failed(locked)) return locked;
  Result stored;
  return Run(link, stored, Sql::LoadEntry,
             {Param{EntryPlaneNumber(entry), false}, Bytes(entry),
              token.empty() ? Null() : Bytes(token)},
             Work::Write);
}

Base::Status ServerFinishLoad(ServerLink& link, std::uint64_t count, const std::string& token) {
  const Operation operation(link);
  Result result;
  Base::Status committed = Run(link, result, Sql::CountAndCommit(count), {}, Work::Write);
  link.InTransaction = false;
  if (!token.empty()) committed = Proven(link, std::move(committed));
  if (!Unsettled(committed) || token.empty()) return committed;
  // The commit may have gone out and its answer not come: it may have been
  // done. Asked until the server answers, within the operation's wait.
  Base::Status last = committed;
  for (bool first = true;; first = false) {
    if (!first && !PauseBeforeRetry(link)) {
      if (Base::StopAsked(link.Stop))
        return Interrupted(Runtime::Code::DriveNotReady, "the wait for the server was cancelled by a signal");
      return last;
    }
    if (Base::Status connected = Ready(link); Base::Failed(connected))
      return connected.Interrupted ? connected : committed;
    bool found = false;
    Base::Status looked = LookForToken(link, Sql::LoadDone, token, found);
    if (!Base::Failed(looked)) looked = Proven(link, Commit(link, Work::Read));
    if (!Base::Failed(looked)) {
      if (found) return Base::Done();
      committed.Detail += "; the load was not stored";
      return committed;
    }
    if (!Unsettled(looked)) return looked;
    last = std::move(looked);
  }
}

void ServerEndTransaction(ServerLink& link) {
  if (link.InTransaction) Abandon(link);
}

std::string NewRequestToken() {
  std::string token(16, '\0');
  std::size_t got = 0;
  while (got < token.size()) {
    const ssize_t more = getrandom(token.data() + got, token.size() - got, 0);
    if (more < 0 && errno == EINTR) continue;
    if (more <= 0) break;
    got += static_cast<std::size_t>(more);
  }
  if (got < token.size()) return {};  // no token: never looked for
  return token;
}

}  // namespace Storage::Server
