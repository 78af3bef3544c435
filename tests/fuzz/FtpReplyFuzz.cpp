// Feeds arbitrary bytes, split into lines at LF, to the FTP client's reply reader as the
// client meets them: reply after reply, each read to its end by the multi-line rules, and
// every line's number, byte count and announced size. A crash, a sanitizer report, an
// exception that escapes or a broken rule is a finding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ftp/ReplyText.h"
#include "platform/Exceptions.h"

namespace {

void Check(bool rule) {
  if (!rule) __builtin_trap();
}

void ReadNumbers(std::string_view line) {
  try {
    ReplyCodeOf(line);
  } catch (const ERangeError&) {
    // a number beyond 16 bits is a valid outcome
  }
  Check(ParseByteCount(line) >= 0);
  const std::optional<int64_t> size = AnnouncedSize(line);
  Check(!size || *size >= 0);
}

bool OpensMultiLineReply(std::string_view line) { return HasReplyCode(line) && line.size() > 3 && line[3] == '-'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TReplyReader reply;
  std::string_view first;
  bool atFirstLine = true;
  for (size_t start = 0; start < text.size();) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    ReadNumbers(line);
    const bool complete = reply.Take(line);
    Check(complete == reply.Complete());
    if (atFirstLine) {
      // Only a coded first line with "-" opens a reply of several lines.
      Check(complete == !OpensMultiLineReply(line));
      first = line;
    } else if (complete) {
      // A multi-line reply ends only on a line with its own number and no "-".
      Check(HasReplyCode(line) && line.substr(0, 3) == first.substr(0, 3) && !OpensMultiLineReply(line));
    }
    if (complete) Check(reply.Take(line));  // a complete reply stays complete
    atFirstLine = complete;
    if (complete) reply = TReplyReader();
  }
  return 0;
}
