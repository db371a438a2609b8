/*
 * Tells from a base's name whether it lives on a PostgreSQL server or in a file, and derives two
 * strings from such names: one for display with passwords masked, and the path of the passenger
 * log in the base file's directory.
 */
#include "storage/BaseHome.h"

#include "storage/PassengerEntry.h"

namespace Base {

bool IsServerName(std::string_view name) {
  return name.starts_with("postgresql://") || name.starts_with("postgres://");
}

HomeKind HomeOf(std::string_view name) {
  return IsServerName(name) ? HomeKind::Server : HomeKind::File;
}

std::string ShownName(std::string_view name) {
  std::string shown(name);
  if (!IsServerName(name)) return shown;
  // user:password@ in the part before the path
  const std::size_t start = shown.find("://") + 3;
  // The search for '@' stops at the path or parameters. The last '@' before them counts, so
  // user:a@b@host becomes user:***@host.
  const std::size_t end = shown.find_first_of("/?", start);
  const std::size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
  if (at != std::string::npos && at >= start) {
    const std::size_t colon = shown.find(':', start);
    // A colon after the '@' belongs to the port and is left alone.
    if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
  }
  // password=... among the parameters
  for (std::size_t key = shown.find("password=", start); key != std::string::npos;
       key = shown.find("password=", key + 1)) {
    // Only a key right after '?' or '&' counts as a parameter.
    if (key == 0 || (shown[key - 1] != '?' && shown[key - 1] != '&')) continue;
    const std::size_t value = key + 9;
    const std::size_t stop = shown.find('&', value);
    shown.replace(value, (stop == std::string::npos ? shown.size() : stop) - value, "***");
  }
  return shown;
}

std::string LogBeside(std::string_view baseFile) {
  const std::size_t slash = baseFile.rfind('/');
  if (slash == std::string_view::npos) return PassengerLogName;
  // The slash is kept: data/vorla.dat gives data/ plus the log name.
  return std::string(baseFile.substr(0, slash + 1)) + PassengerLogName;
}

}  // namespace Base
