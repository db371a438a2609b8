#pragma once
// The byte forms the journals share: 64-bit little-endian numbers and the
// check that tells a whole journal from one torn by a crash while written.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Storage::Journal {

// FNV-1a: enough to tell a whole journal from a torn one.
inline std::uint64_t Check(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

inline void Put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint64_t Get64(const char* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(at[i]);
  return value;
}

// A journal's bytes end in the check of all before it: Seal appends it;
// Sealed tells whether bytes begin with magic and end with their check.
inline void Seal(std::string& out) { Put64(out, Check(out)); }

inline bool Sealed(std::string_view bytes, const char (&magic)[8]) {
  if (bytes.size() < sizeof magic + 8 || std::memcmp(bytes.data(), magic, sizeof magic) != 0)
    return false;
  const std::size_t checked = bytes.size() - 8;
  return Get64(bytes.data() + checked) == Check(bytes.substr(0, checked));
}

}  // namespace Storage::Journal
