#pragma once
// The files the programs keep beside a base for their own use: the journals
// (BASE-journal, BASE-booking, BASE-repair, BASE-copy), each beginning with
// an 8-byte magic (the booking journal: each of its 4096-byte slots). One
// that holds no pending change (an empty file, or one whose magics are zeros,
// as the booking journal's between bookings) is no part of the folder a user
// sees; one still holding a change after the next
// opening is a failure, whatever the other files hold.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Journals {

using Files = std::map<std::string, std::string>;

inline bool IsJournal(std::string_view name) {
  constexpr std::string_view Suffixes[] = {"-journal", "-booking", "-repair", "-copy"};
  return std::any_of(std::begin(Suffixes), std::end(Suffixes),
                     [&](std::string_view suffix) { return name.ends_with(suffix); });
}

inline bool Pending(std::string_view name, std::string_view bytes) {
  const std::size_t step = name.ends_with("-booking") ? 4096 : bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::string_view magic = bytes.substr(at, 8);
    if (std::any_of(magic.begin(), magic.end(), [](char c) { return c != '\0'; })) return true;
  }
  return false;
}

// The files without the journals that hold no change; one that holds a
// change stays, so the files match no state a user may see.
inline Files WithoutIdleJournals(const Files& files) {
  Files kept;
  for (const auto& [name, bytes] : files)
    if (!IsJournal(name) || Pending(name, bytes)) kept[name] = bytes;
  return kept;
}

// The names of the journals that hold a change.
inline std::vector<std::string> PendingJournals(const Files& files) {
  std::vector<std::string> pending;
  for (const auto& [name, bytes] : files)
    if (IsJournal(name) && Pending(name, bytes)) pending.push_back(name);
  return pending;
}

// A log the desk made ready for a booking and was stopped before its entry
// holds no booking: where the folder had no log before, it counts as none.
inline Files WithoutEmptyNewLogs(Files files, const Files& before) {
  std::erase_if(files, [&](const auto& file) {
    return file.first.ends_with("vorla.txt") && file.second.empty() && !before.contains(file.first);
  });
  return files;
}

}  // namespace Journals
