// The exception class tree every failure of the agent travels in.
// Each class carries one message text; the classes are the ones callers catch by.
#pragma once
#include <stdexcept>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// "Range check error": a value outside the range its type allows.
class ERangeError : public Exception {
 public:
  ERangeError() : Exception("Range check error") {}
};

// "'%s' is not a valid integer value".
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  static EConvertError NotAnInteger(const std::string& text);
};

// Input/output failure of a file operation; the message names the system error.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int errorCode);
  int ErrorCode;
  // The text for an errno value: "File not found", "File access denied", "Disk full", "I/O error %d".
  static std::string TextFor(int errorCode);
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
// "Cannot open file %s".
class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(const std::string& path) : EStreamError("Cannot open file " + path) {}
};
// "Cannot create file %s".
class EFCreateError : public EStreamError {
 public:
  explicit EFCreateError(const std::string& path) : EStreamError("Cannot create file " + path) {}
};

// "Unable to write to %s": a profile (INI) write that failed.
class EIniFileException : public Exception {
 public:
  explicit EIniFileException(const std::string& path) : Exception("Unable to write to " + path) {}
};

// The silent abort: the application drops it without any report.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};
