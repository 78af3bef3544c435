// TByteQueue: the memory buffer of a socket's unsent or unconsumed bytes. Bytes are
// appended at the back and taken from the front.
//
// Taking bytes only moves the front mark; the unconsumed rest is moved to the front of the
// storage when the back runs out of room. So a reader that takes many short lines out of
// a large buffer (a long listing) costs linear time, and receiving straight into the
// back (Reserve, Commit) needs no copy of its own.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

class TByteQueue {
 public:
  const char* Data() const { return storage_.data() + front_; }
  size_t Size() const { return back_ - front_; }
  bool Empty() const { return back_ == front_; }

  // Room for count more bytes at the back; Commit keeps the first bytes written there.
  char* Reserve(size_t count) {
    if (storage_.size() - back_ < count) MakeRoom(count);
    return storage_.data() + back_;
  }
  void Commit(size_t count) { back_ += count; }
  void Append(const void* data, size_t count) {
    if (count == 0) return;
    std::memcpy(Reserve(count), data, count);
    Commit(count);
  }
  void Consume(size_t count) {
    front_ += std::min(count, Size());
    if (front_ == back_) Clear();
  }
  void Clear() { front_ = back_ = 0; }

 private:
  void MakeRoom(size_t count) {
    if (front_ > 0) {
      std::memmove(storage_.data(), Data(), Size());
      back_ -= front_;
      front_ = 0;
    }
    if (storage_.size() - back_ < count) storage_.resize(std::max(storage_.size() * 2, back_ + count));
  }

  std::vector<char> storage_;
  size_t front_ = 0;
  size_t back_ = 0;
};
