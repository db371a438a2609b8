// The fault plan as text: the names of the kinds and the errors, and the
// reading and writing of "kind=NAME,nth=N,errno=NAME" (see SystemIoFaults.h).
#include <array>
#include <cerrno>
#include <charconv>

#include "os/SystemIoFaults.h"

namespace Os::SystemIo::Faults {

namespace {

// Turns a fault plan into text and back, with two tables serving both directions. ParsePlan splits
// the text at commas and looks names up in the tables; PlanText walks the same tables from value
// to name. Numbers stand in for errnos that have no name here.
constexpr std::size_t KindCount = static_cast<std::size_t>(Kind::Count);

// Indexed by Kind, so the order must follow the enum: Kind::Stat is "fstat", while "stat" belongs
// to StatPath. A name left off would compile and leave an empty one at the end.
constexpr std::array<std::string_view, KindCount> KindNames = {
    "any",      "open",      "read",      "write",   "pread",  "pwrite", "fstat",
    "fsync",    "ftruncate", "rename",    "unlink",  "close",  "lock",   "stat",
    "lstat",    "flock",     "fcntl",     "fchmod",  "terminal", "tcgetattr",
    "tcsetattr", "tcflush",  "ioctl",     "poll"};

struct ErrorName {
  std::string_view Name;
  int Value;
};

constexpr ErrorName ErrorNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},         {"EINTR", EINTR},
    {"EFBIG", EFBIG},   {"EACCES", EACCES}, {"EROFS", EROFS},           {"ENOENT", ENOENT},
    {"short", ShortTransfer}, {"zero", ZeroTransfer}, {"full", FillsUp},
    {"kill", KilledBefore}, {"crash", PowerCut}};

// The largest 64-bit value has 20 digits, so the conversion always fits.
void AppendNumber(std::string& text, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// The whole text must be digits: "2x" stops early and is refused, as are a sign, empty text and
// overflow.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

bool ParseError(std::string_view text, int& error) {
  for (const ErrorName& entry : ErrorNames) {
    if (entry.Name == text) {
      error = entry.Value;
      return true;
    }
  }
  std::uint64_t number = 0;
  // Zero is refused because Hit returns 0 for "go ahead". The negative special values can be given
  // only by name.
  if (!ParseNumber(text, number) || number == 0 || number > 4095) return false;
  error = static_cast<int>(number);
  return true;
}

}  // namespace

// The kind must be below Kind::Count, since the index is unchecked.
std::string_view KindName(Kind kind) { return KindNames[static_cast<std::size_t>(kind)]; }

bool ParsePlan(std::string_view text, Plan& plan) {
  // Filled apart from the caller's plan, which stays untouched on failure. Without a kind the
  // target stays Any; a repeated key takes its last value.
  Plan parsed;
  bool haveNth = false;
  bool haveError = false;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // Without the npos case, comma + 1 would wrap to 0 and the loop would never end.
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    if (key == "kind") {
      bool known = false;
      for (std::size_t i = 0; i < KindCount; ++i) {
        if (KindNames[i] == value) {
          parsed.Target = static_cast<Kind>(i);
          known = true;
        }
      }
      if (!known) return false;
    } else if (key == "nth") {
      if (!ParseNumber(value, parsed.Nth) || parsed.Nth == 0) return false;
      haveNth = true;
    } else if (key == "errno") {
      if (!ParseError(value, parsed.Error)) return false;
      haveError = true;
    } else {
      return false;
    }
  }
  if (!haveNth || !haveError) return false;
  plan = parsed;
  return true;
}

std::string PlanText(const Plan& plan) {
  std::string text = "kind=";
  text += KindName(plan.Target);
  text += ",nth=";
  AppendNumber(text, plan.Nth);
  text += ",errno=";
  for (const ErrorName& entry : ErrorNames) {
    if (entry.Value == plan.Error) {
      text += entry.Name;
      return text;
    }
  }
  // Reached only for values without a name, so 13 is written as "13" if no entry holds it.
  AppendNumber(text, static_cast<std::uint64_t>(plan.Error));
  return text;
}

}  // namespace Os::SystemIo::Faults
