// Feeds arbitrary bytes to the FTP client's text parsers: each listing layout, the reply
// number, the byte count and the announced size, and the mask matching (name and mask text
// split at the first newline). The multi-line rules have a target of their own
// (FtpReplyFuzz.cpp). A crash, a sanitizer report or an exception that escapes is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/FileMask.h"
#include "ftp/ListingParser.h"
#include "ftp/ReplyText.h"
#include "platform/Exceptions.h"

namespace {

// A fixed clock keeps every run of an input the same.
TDateTime FixedNow() { return 45823.5; }  // 15 June 2025, 12:00

void ParseInEveryLayout(const std::string& line) {
  std::string name, size, date, attributes;
  bool isDirectory = false;
  for (uint8_t format : {lfUnix, lfMvs, lfDos, lfBracket}) {
    ParseListingLine(format, line, name, size, date, attributes, isDirectory);
  }
  ParseListingLine(lfUnix, FillUnixLinkCount(line), name, size, date, attributes, isDirectory);
  DetectListingFormatOf({line});
}

void ReadReply(std::string_view line) {
  try {
    ReplyCodeOf(line);
  } catch (const ERangeError&) {
    // a number beyond 16 bits is a valid outcome
  }
  ParseByteCount(line);
  HasReplyCode(line);
  AnnouncedSize(line);
}

void MatchMasks(std::string_view data) {
  const size_t split = data.find('\n');
  const std::string_view name = data.substr(0, split);
  const std::string_view masks = split == std::string_view::npos ? std::string_view() : data.substr(split + 1);
  const bool matches = MatchesFileMask(name, masks);
  if (masks.empty() && !matches) __builtin_trap();  // an empty mask text matches every name
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetNowFunction(FixedNow);
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseInEveryLayout(text);
  ReadReply(text);
  MatchMasks(text);
  return 0;
}
