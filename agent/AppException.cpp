#include "agent/AppException.h"

#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

void TAppException::HandleAppException(TObject*, const Exception& E) {
  if (!Trim(ErrorLog).empty()) {
    std::string entry;
    if (!UserName.empty()) entry += "User: " + UserName + "\r\n";
    entry += DateTimeText(Now()) + "\r\n" + E.Message + "\r\n";
    // One write for the whole entry, so that entries of two programs never interleave;
    // the line ending that it adds ends the empty line between entries.
    AppendLine(ErrorLog, entry);
  }
  if (ShowExcep) MessageBox(E.Message, Application.Title, MB_OK | MB_ICONERROR);
}
