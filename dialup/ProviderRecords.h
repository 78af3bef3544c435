// What every provider library shares to answer the entry points of RasProvider.h: the
// error numbers of the caller's mistakes, and the filling of the caller's buffers.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dialup/RasProvider.h"

constexpr uint32_t ErrorInvalidHandle = 6;
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorBufferTooSmall = 603;
constexpr uint32_t ErrorCannotFindPhonebookEntry = 623;
constexpr uint32_t ErrorInvalidSize = 632;

// An array of records whose first dwSize the caller set to the record's size.
template <class Record>
bool ValidEnumeration(const Record* records, const uint32_t* size, const uint32_t* count) {
  return records && size && count && *size >= sizeof(Record) && records[0].dwSize == sizeof(Record);
}

// Fills a valid array of records in the enumeration style: the room needed and the count
// come back also when the room is too small.
template <class Record, class Item, class Fill>
uint32_t Enumerate(const std::vector<Item>& items, Record* records, uint32_t* size, uint32_t* count, Fill fill) {
  const uint32_t needed = static_cast<uint32_t>(items.size() * sizeof(Record));
  const uint32_t room = *size;
  *size = needed;
  *count = static_cast<uint32_t>(items.size());
  if (room < needed) return ErrorBufferTooSmall;
  for (size_t i = 0; i < items.size(); ++i) {
    std::memset(&records[i], 0, sizeof(Record));
    records[i].dwSize = sizeof(Record);
    fill(records[i], items[i]);
  }
  return 0;
}

// Copies text into a caller's buffer of size bytes (at least 1), cut to leave room for
// the NUL; returns the bytes copied.
inline size_t CopyText(const std::string& text, char* buffer, size_t size) {
  const size_t length = std::min(text.size(), size - 1);
  text.copy(buffer, length);
  buffer[length] = '\0';
  return length;
}
