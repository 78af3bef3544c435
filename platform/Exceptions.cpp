/*
 * Builds the message texts for conversion and file errors, turning a few errno values into fixed
 * phrases and any other value into its number.
 */
#include "platform/Exceptions.h"

#include <cerrno>

EConvertError EConvertError::NotAnInteger(const std::string& text) {
  return EConvertError("'" + text + "' is not a valid integer value");
}

EInOutError::EInOutError(int errorCode) : Exception(TextFor(errorCode)), ErrorCode(errorCode) {}

std::string EInOutError::TextFor(int errorCode) {
  switch (errorCode) {
    case ENOENT:
      return "File not found";
    case EACCES:
    case EPERM:
    case EROFS:
      return "File access denied";
    case ENOSPC:
      return "Disk full";
    // An unlisted code such as 5 becomes "I/O error 5".
    default:
      return "I/O error " + std::to_string(errorCode);
  }
}
