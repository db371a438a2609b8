#pragma once
// The numbered results that end the desk, and the one choice of a stop's
// number from what storage reports.
#include <cstdint>

#include "storage/Status.h"

namespace Screens {

namespace Code {
constexpr std::uint16_t FileNotFound = 2;
constexpr std::uint16_t PathNotFound = 3;
constexpr std::uint16_t TooManyOpenFiles = 4;
constexpr std::uint16_t AccessDenied = 5;
constexpr std::uint16_t DiskRead = 100;
constexpr std::uint16_t DiskWrite = 101;
constexpr std::uint16_t FileNotOpen = 103;
constexpr std::uint16_t InvalidNumber = 106;
constexpr std::uint16_t WriteProtected = 150;
constexpr std::uint16_t NoSuchDevice = 151;
constexpr std::uint16_t DriveNotReady = 152;
constexpr std::uint16_t GeneralFailure = 162;
constexpr std::uint16_t StackOverflow = 202;
}  // namespace Code

// The stop's number for a failed operation: by its errno when a system
// call failed (the host's error says more than the cause), else by its
// cause; 0 when it did not fail.
std::uint16_t StopCodeOf(const Storage::Status& status);

}  // namespace Screens
