/*
 * Names the passenger log that goes with a base file: "data/x" gives "data/vorla.txt", a bare "x"
 * gives "vorla.txt".
 */
#include "storage/LogBeside.h"

#include "storage/PassengerEntry.h"

namespace Base {

std::string LogBeside(std::string_view baseFile) {
  const std::size_t slash = baseFile.rfind('/');
  if (slash == std::string_view::npos) return PassengerLogName;
  return std::string(baseFile.substr(0, slash + 1)) + PassengerLogName;
}

}  // namespace Base
