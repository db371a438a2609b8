// A server's name as messages show it: every password in it masked, in
// whatever form the client library accepts it.
#include <libpq-fe.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "storage/server/ServerBase.h"

namespace Storage::Server {

namespace {

constexpr std::string_view Mask = "***";
// A piece of a password shorter than this is not looked for in a message:
// it would be found in any word.
constexpr std::size_t ShortestMasked = 3;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The password the library reads from the name; empty when none.
std::string PasswordIn(const std::string& name) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(name.c_str(), &error);
  PQfreemem(error);
  std::string password;
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option)
    if (std::string_view(option->keyword) == "password" && option->val != nullptr)
      password = option->val;
  PQconninfoFree(options);
  return password;
}

// Where a URI's user information ends: its last '@' before the query, or,
// with none there, its last '@' at all (a raw '?' in a password). A
// password with a '/' or a second '@' in it is not read so by the library,
// which then echoes its pieces in its messages as a port or a host: it is
// all masked still.
std::size_t UserInfoEnd(std::string_view uri, std::size_t start) {
  const std::size_t query = uri.find('?', start);
  const std::size_t before = query == std::string_view::npos ? std::string_view::npos
                             : query == start               ? std::string_view::npos
                                                            : uri.rfind('@', query - 1);
  if (before != std::string_view::npos && before >= start) return before;
  const std::size_t last = uri.rfind('@');
  return last != std::string_view::npos && last >= start ? last : std::string_view::npos;
}

// A query parameter that sets the password, its key spelt in percent
// escapes or not, or one that only looks like it (its '=' escaped too).
bool SetsPassword(std::string_view pair) {
  const std::size_t equals = pair.find('=');
  if (equals != std::string_view::npos) return PercentDecoded(pair.substr(0, equals)) == "password";
  return PercentDecoded(pair).starts_with("password");
}

// A URI: the password of the user information and the value of every
// parameter that sets one; secrets gets each text masked.
std::string MaskedUri(std::string shown, std::vector<std::string>& secrets) {
  const std::size_t start = shown.find("://") + 3;
  std::size_t queryFrom = start;
  if (const std::size_t at = UserInfoEnd(shown, start); at != std::string::npos) {
    const std::size_t colon = shown.find(':', start);
    if (colon != std::string::npos && colon < at) {
      secrets.push_back(shown.substr(colon + 1, at - colon - 1));
      shown.replace(colon + 1, at - colon - 1, Mask);
    }
    queryFrom = shown.find('@', start);
  }
  const std::size_t query = shown.find('?', queryFrom);
  if (query == std::string::npos) return shown;
  std::string masked = shown.substr(0, query + 1);
  std::string_view rest = std::string_view(shown).substr(query + 1);
  bool first = true;
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (!first) masked += '&';
    first = false;
    const std::size_t equals = pair.find('=');
    if (SetsPassword(pair)) {
      secrets.emplace_back(equals == std::string_view::npos ? pair : pair.substr(equals + 1));
      if (equals != std::string_view::npos) masked += pair.substr(0, equals + 1);
      masked += Mask;
    } else {
      masked += pair;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return masked;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A key=value string: each value of the key password, bare or quoted.
std::string MaskedPairs(std::string_view text, std::vector<std::string>& secrets) {
  std::string masked;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) masked += text[i++];
    const std::size_t keyStart = i;
    while (i < text.size() && text[i] != '=' && !IsBlank(text[i])) ++i;
    const std::string_view key = text.substr(keyStart, i - keyStart);
    masked += key;
    while (i < text.size() && IsBlank(text[i])) masked += text[i++];
    if (i >= text.size() || text[i] != '=') continue;
    masked += text[i++];
    while (i < text.size() && IsBlank(text[i])) masked += text[i++];
    const std::size_t valueStart = i;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
      if (i < text.size()) ++i;
    } else {
      for (; i < text.size() && !IsBlank(text[i]); ++i)
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
    }
    if (key == "password") {
      std::string_view value = text.substr(valueStart, i - valueStart);
      secrets.emplace_back(value);
      if (value.size() >= 2 && value.front() == '\'') secrets.emplace_back(value.substr(1, value.size() - 2));
      masked += Mask;
    } else {
      masked += text.substr(valueStart, i - valueStart);
    }
  }
  return masked;
}

bool Holds(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// Every text of the name that is or may be a password, with the pieces a
// library that read it otherwise would show (split at '/', '@' and '?'),
// raw and decoded, longest first.
std::vector<std::string> SecretsOf(std::string_view uri) {
  const std::string name(uri);
  std::vector<std::string> found;
  if (name.find("://") != std::string::npos)
    MaskedUri(name, found);
  else
    MaskedPairs(name, found);
  found.push_back(PasswordIn(name));
  std::vector<std::string> secrets;
  for (const std::string& secret : found) {
    for (const std::string& form : {secret, PercentDecoded(secret)}) {
      secrets.push_back(form);
      std::size_t from = 0;
      for (std::size_t cut; (cut = form.find_first_of("/@?", from)) != std::string::npos; from = cut + 1)
        secrets.push_back(form.substr(from, cut - from));
      if (from > 0) secrets.push_back(form.substr(from));
    }
  }
  std::erase_if(secrets, [](const std::string& secret) { return secret.size() < ShortestMasked; });
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

}  // namespace

std::string ShownServerName(std::string_view uri) {
  const std::string name(uri);
  const std::string password = PasswordIn(name);
  const bool isUri = name.find("://") != std::string::npos;
  std::vector<std::string> secrets;
  std::string shown = isUri ? MaskedUri(name, secrets) : MaskedPairs(name, secrets);
  // Whatever the reading above missed is not shown: a name that still holds
  // the password, raw or decoded, is cut to its kind. (A password of a few
  // letters is found in any name, so it is trusted to the reading alone.)
  constexpr std::size_t LongEnoughToSearch = 6;
  if (password.size() >= LongEnoughToSearch &&
      (Holds(shown, password) || Holds(PercentDecoded(shown), password)))
    shown = isUri ? name.substr(0, name.find("://") + 3) + std::string(Mask) : std::string(Mask);
  return shown;
}

std::string MaskedServerText(std::string_view uri, std::string_view text) {
  std::string masked(text);
  for (const std::string& secret : SecretsOf(uri))
    for (std::size_t at; (at = masked.find(secret)) != std::string::npos;)
      masked.replace(at, secret.size(), Mask);
  return masked;
}

}  // namespace Storage::Server
