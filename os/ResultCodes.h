#pragma once
// The numbered results that end the program, and the host's errors mapped to them.
#include <cstdint>

namespace Runtime {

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

// The result code for a failed system call's errno.
std::uint16_t CodeForErrno(int error);

}  // namespace Runtime
