// Reading the pieces of an FTP reply that the client acts on: the reply number, where a
// multi-line reply ends, the byte count announced before a transfer, and one field of a
// delimited text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The number formed by the line's leading digits (at most ten of them); 0 when the line
// does not begin with a digit or the digits form no signed 32-bit number. Raises
// ERangeError when the number lies outside -32768..32767.
int16_t ReplyCodeOf(std::string_view line);

// The line begins with a reply code: three digits, then a blank, "-" or the line's end.
bool HasReplyCode(std::string_view line);

// Where one reply ends, as its lines come in (RFC 959 4.2). A first line "ddd-text" opens a
// reply that runs to the first line that begins with the same "ddd" and a blank (or ends
// after it); the lines between may hold anything, other numbers and no number included.
// Any other first line is a reply on its own.
class TReplyReader {
 public:
  // Takes the reply's next line; true when the reply is complete with it.
  bool Take(std::string_view line);
  bool Complete() const { return complete_; }

 private:
  std::string number_;  // "ddd" of a multi-line reply once its first line has come
  bool complete_ = false;
};

// The run of digits nearest before the first "BYTE" (any case), as in
// "150 Opening data connection for a.zip (12345 bytes)"; 0 when there is no "BYTE", no
// digit before it, or the digits form no signed 64-bit number.
int64_t ParseByteCount(std::string_view reply);

// Field `index` (from 1) of the text split at single delimiters; neighbouring delimiters
// enclose an empty field. Empty when the index lies outside the fields.
// The size a reply announces in the form servers write it, "(12345 bytes)" (any case), the
// last such on the line; nothing when the line holds none. Unlike ParseByteCount it takes
// no other number for the size: a transfer is checked against it.
std::optional<int64_t> AnnouncedSize(std::string_view reply);

std::string ExtractDelimitedField(std::string_view text, char delimiter, int index);
