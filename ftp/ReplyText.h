// Reading the pieces of an FTP reply line that the client acts on: the reply number,
// whether a line continues a multi-line reply, the byte count announced before a
// transfer, and one field of a delimited text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The number formed by the line's leading digits (at most ten of them); 0 when the line
// does not begin with a digit or the digits form no signed 32-bit number. Raises
// ERangeError when the number lies outside -32768..32767.
int16_t ReplyCodeOf(std::string_view line);

// A line that begins with a blank, or whose fourth character is "-". An empty line is none.
bool IsContinuationLine(std::string_view line);

// The run of digits nearest before the first "BYTE" (any case), as in
// "150 Opening data connection for a.zip (12345 bytes)"; 0 when there is no "BYTE", no
// digit before it, or the digits form no signed 64-bit number.
int64_t ParseByteCount(std::string_view reply);

// Field `index` (from 1) of the text split at single delimiters; neighbouring delimiters
// enclose an empty field. Empty when the index lies outside the fields.
std::string ExtractDelimitedField(std::string_view text, char delimiter, int index);
