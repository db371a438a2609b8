#pragma once
// Where the text of a file written as text ends: the passenger log's rule,
// shared by every home that reads or writes it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Storage {

// An end-of-file mark (26) ends the file's text only where nothing but marks
// follow it to the end: appending continues at the first of those trailing
// marks and cuts them. A 26 anywhere else is data (a destination or a name
// may hold one).
constexpr char EndOfFileMark = 26;

// Where the text ends in a file whose last bytes are tail (the whole file,
// or at least its trailing marks and the byte before them): the size less
// its trailing marks.
inline std::uint64_t TextEnd(std::string_view tail, std::uint64_t size) {
  std::size_t marks = 0;
  while (marks < tail.size() && tail[tail.size() - 1 - marks] == EndOfFileMark) ++marks;
  return size - marks;
}

}  // namespace Storage
