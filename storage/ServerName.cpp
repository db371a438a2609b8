// A server's name as messages show it: every password in it masked, in
// whatever form the client library accepts it.
#include <libpq-fe.h>

#include <string>
#include <string_view>

#include "storage/ServerBase.h"

namespace Base {

namespace {

constexpr std::string_view Mask = "***";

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

// A URI: the password of the user information (which runs to the '@'
// before the first '/', a '?' in it included, as the library reads it) and
// the value of every parameter whose key, decoded, is password.
std::string MaskedUri(std::string shown) {
  const std::size_t start = shown.find("://") + 3;
  const std::size_t slash = shown.find('/', start);
  const std::size_t authorityEnd = slash == std::string::npos ? shown.size() : slash;
  std::size_t queryFrom = authorityEnd;
  if (const std::size_t at = shown.find('@', start); at != std::string::npos && at < authorityEnd) {
    const std::size_t colon = shown.find(':', start);
    if (colon != std::string::npos && colon < at) {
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
    if (equals != std::string_view::npos && PercentDecoded(pair.substr(0, equals)) == "password") {
      masked += pair.substr(0, equals + 1);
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
std::string MaskedPairs(std::string_view text) {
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
    if (key == "password")
      masked += Mask;
    else
      masked += text.substr(valueStart, i - valueStart);
  }
  return masked;
}

bool Holds(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

}  // namespace

std::string ShownServerName(std::string_view uri) {
  const std::string name(uri);
  const std::string password = PasswordIn(name);
  const bool isUri = name.find("://") != std::string::npos;
  std::string shown = isUri ? MaskedUri(name) : MaskedPairs(name);
  // Whatever the reading above missed is not shown: a name that still holds
  // the password, raw or decoded, is cut to its kind. (A password of a few
  // letters is found in any name, so it is trusted to the reading alone.)
  constexpr std::size_t LongEnoughToSearch = 6;
  if (password.size() >= LongEnoughToSearch &&
      (Holds(shown, password) || Holds(PercentDecoded(shown), password)))
    shown = isUri ? name.substr(0, name.find("://") + 3) + std::string(Mask) : std::string(Mask);
  return shown;
}

}  // namespace Base
