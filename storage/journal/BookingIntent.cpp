/*
 * Turns booking intents into padded byte blocks and reads them back from a slot. Each intent has a
 * fixed header, a check over its own fields and entry, and room for a log part that has a separate
 * check. Encoding sets the intent's check, which the log part's check then takes in, so the intent
 * is encoded first. Decoding recomputes both checks by running the same encoders over what it
 * read. No state is kept between calls.
 */
#include "storage/journal/BookingIntent.h"

#include <cstring>

#include "storage/journal/JournalCodec.h"

namespace Storage::Journal {

namespace {


constexpr char Magic[8] = {'O', 'R', 'V', 'B', 'O', 'O', 'K', '2'};

void Put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

std::uint16_t Get16(const char* at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(at[0]) |
                                    (static_cast<std::uint8_t>(at[1]) << 8));
}

// Reads eight bytes and keeps the low four, so eight must be readable at the pointer.
std::uint32_t Get32(const char* at) {
  return static_cast<std::uint32_t>(Get64(at) & 0xFFFFFFFFu);
}

// Bytes 16-47 with the entry: what the intent's check covers.
std::string Covered(const Intent& intent) {
  std::string out;
  Put64(out, intent.Index);
  Put64(out, intent.LogSize);
  Put16(out, intent.OldSeat);
  Put16(out, intent.NewSeat);
  const auto length = static_cast<std::uint32_t>(intent.Entry.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  // Fills the fixed fields up to 32 bytes (8 + 8 + 2 + 2 + 4 + 8), the length EncodeIntent cuts
  // off as the header's share.
  out.append(8, '\0');
  return out + intent.Entry;
}

}  // namespace

std::string EncodeIntent(Intent& intent) {
  const std::string covered = Covered(intent);
  intent.Check = Check(covered);
  std::string out(Magic, sizeof Magic);
  Put64(out, intent.Check);
  out += covered.substr(0, 32);
  // The log part lies outside the intent's check, so filling it in later leaves that check valid.
  out.append(IntentHeader - LogPartAtInIntent, '\0');
  out += intent.Entry;
  // Padded to whole units, as UnitsOf counts them, so that a scan stepping over this intent lands
  // on the next.
  out.resize((out.size() + IntentUnit - 1) / IntentUnit * IntentUnit, '\0');
  return out;
}

std::string EncodeLogPart(std::uint64_t intentCheck, std::uint64_t writeAt, std::uint64_t logSize) {
  std::string out;
  Put64(out, writeAt);
  Put64(out, logSize);
  std::string checked = out;
  // The intent's check is mixed in but not written out, so a log part left by a different intent
  // does not match.
  Put64(checked, intentCheck);
  Put64(out, Check(checked));
  return out;
}

bool HoldsIntents(std::string_view slot) {
  return slot.size() >= sizeof Magic && std::memcmp(slot.data(), Magic, sizeof Magic) == 0;
}

namespace {

std::size_t UnitsOf(std::uint32_t length) {
  return (IntentHeader + length + IntentUnit - 1) / IntentUnit * IntentUnit;
}

// With onlyIndex, an intent of another record is passed over by its length
// unchecked: a torn one can only hide intents whose writes are flushed.
std::vector<Intent> Decode(std::string_view slot, const std::uint64_t* onlyIndex) {
  std::vector<Intent> intents;
  std::size_t at = 0;
  while (at + IntentHeader <= slot.size()) {
    const char* unit = slot.data() + at;
    const std::uint32_t length = Get32(unit + 36);
    if (std::memcmp(unit, Magic, sizeof Magic) != 0 || length == 0 ||
        length > slot.size() - at - IntentHeader) {
      // A length that failed here can't be used to skip, so the scan moves a single unit.
      at += IntentUnit;
      continue;
    }
    if (onlyIndex != nullptr && Get64(unit + 16) != *onlyIndex) {
      at += UnitsOf(length);
      continue;
    }
    Intent intent;
    intent.Index = Get64(unit + 16);
    intent.LogSize = Get64(unit + 24);
    intent.OldSeat = Get16(unit + 32);
    intent.NewSeat = Get16(unit + 34);
    intent.Entry.assign(unit + IntentHeader, length);
    // Only a move to a lower seat is accepted: 5 to 3 passes, 3 to 3 does not.
    if (Check(Covered(intent)) != Get64(unit + 8) || intent.NewSeat >= intent.OldSeat) {
      at += IntentUnit;
      continue;
    }
    intent.At = at;
    intent.Check = Get64(unit + 8);
    const char* log = unit + LogPartAtInIntent;
    const std::uint64_t writeAt = Get64(log);
    const std::uint64_t logSize = Get64(log + 8);
    // An intent without a matching log part is still returned, with HasLogPart false.
    intent.HasLogPart = EncodeLogPart(intent.Check, writeAt, logSize) ==
                        std::string_view(log, IntentHeader - LogPartAtInIntent);
    if (intent.HasLogPart) {
      intent.WriteAt = writeAt;
      intent.LogSizeInTurn = logSize;
    }
    at += UnitsOf(length);
    intents.push_back(std::move(intent));
  }
  return intents;
}

}  // namespace

std::vector<Intent> DecodeIntents(std::string_view slot) { return Decode(slot, nullptr); }

std::vector<Intent> IntentsOn(std::string_view slot, std::uint64_t index) {
  return Decode(slot, &index);
}

LogPartSeen LogPartOf(std::string_view unit, std::uint64_t logSize) {
  LogPartSeen seen;
  if (unit.size() < IntentHeader || std::memcmp(unit.data(), Magic, sizeof Magic) != 0)
    return seen;
  const char* log = unit.data() + LogPartAtInIntent;
  const std::uint64_t writeAt = Get64(log);
  const std::uint32_t length = Get32(unit.data() + 36);
  // Looked at every turn for every intent: the cheap test first.
  if (writeAt >= logSize || writeAt + length <= logSize) return seen;
  if (EncodeLogPart(Get64(unit.data() + 8), writeAt, Get64(log + 8)) !=
      std::string_view(log, IntentHeader - LogPartAtInIntent))
    return seen;
  seen.Named = true;
  seen.WriteAt = writeAt;
  seen.Length = length;
  return seen;
}

}  // namespace Storage::Journal
