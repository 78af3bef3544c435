// The millisecond tick counter: unsigned 32-bit, wrapping about every 49.7 days.
#pragma once
#include <cstdint>

uint32_t GetTickCount();
// Tests move the counter near its wrap; the offset is added to every reading.
void SetTickCountOffset(uint32_t offset);
// Elapsed milliseconds from start to now in unsigned 32-bit arithmetic (wrap-safe).
inline uint32_t TicksSince(uint32_t start) { return GetTickCount() - start; }
