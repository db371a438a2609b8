/*
 * Builds the log's path by keeping the base's path through its last slash, or none for a bare
 * name.
 */
#include "storage/file/LogBeside.h"

#include "storage/PassengerEntry.h"

namespace Storage::File {

std::string LogBeside(std::string_view baseFile) {
  const std::size_t slash = baseFile.rfind('/');
  if (slash == std::string_view::npos) return PassengerLogName;
  return std::string(baseFile.substr(0, slash + 1)) + PassengerLogName;
}

}  // namespace Storage::File
