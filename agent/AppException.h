// TAppException: the application's exception hook for exceptions that escape a handler run
// from the message loop. Each one is appended to ErrorLog (when it names a file) as an
// entry of an optional "User: " line, the date-time text, the message and an empty line,
// and shown in an error box captioned with the application's title when ShowExcep is set.
#pragma once
#include <string>

#include "platform/Component.h"
#include "platform/Exceptions.h"

class TAppException : public TComponent {
 public:
  explicit TAppException(TComponent* owner = nullptr) : TComponent(owner) {}

  // The error log entry is complete and its file closed before the box is shown.
  // Raises the input/output error when the error log cannot be written.
  void HandleAppException(TObject* Sender, const Exception& E);

  std::string ErrorLog;  // empty or blanks only: no error log
  std::string UserName;  // empty: no "User: " line
  bool ShowExcep = true;
};
