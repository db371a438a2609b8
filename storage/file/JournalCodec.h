#pragma once
// The byte forms the journals share: 64-bit little-endian numbers and the
// check that tells a whole journal from one torn by a crash while written.
#include <cstdint>
#include <string>
#include <string_view>

namespace Storage::File::Journal {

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

}  // namespace Storage::File::Journal
