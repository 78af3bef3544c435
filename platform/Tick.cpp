/*
 * Reads the monotonic clock in milliseconds, keeps its low 32 bits and adds the test offset, the
 * sum wrapping modulo 2^32 so a test can place the counter near its wrap.
 */
#include "platform/Tick.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<uint32_t> tickOffset{0};
}

uint32_t GetTickCount() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms) + tickOffset.load(std::memory_order_relaxed);
}

void SetTickCountOffset(uint32_t offset) { tickOffset = offset; }
