// How much memory a process holds: the peak of its resident set (VmHWM), read from /proc,
// and the reset of the caller's own peak, so a test can measure what one step costs.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

// The process's peak resident set in bytes since its start or the last reset; -1 when
// it cannot be read.
inline int64_t PeakResidentBytes(pid_t pid = getpid()) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

// Makes the caller's peak resident set its current one.
inline void ResetOwnPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }
