#pragma once
// The operations tests' one wait: a condition looked at every poll until it
// holds or the deadline passes.
#include <chrono>
#include <thread>

namespace DeskClients {

template <typename Condition>
bool Eventually(std::chrono::milliseconds limit, Condition condition,
                std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace DeskClients
