// Line ends of ASCII type. On the wire a text line ends with CR LF; in a local file with LF.
// A file moves in blocks, so a CR LF may be split between two blocks: each direction keeps
// what it needs of the previous block in a small state.
#pragma once
#include <string>
#include <string_view>

// Received text to local text: CR LF becomes LF; a CR not followed by LF stays.
struct TTextFromWire {
  bool crHeld = false;  // the last block ended with a CR whose next byte is not known yet

  // Appends the local form of the block to out; a CR at its end waits for the next block.
  void Convert(std::string_view block, std::string& out);
  // The stream has ended: a CR still held is a CR of the text.
  void Finish(std::string& out);
};

// Local text to text to send: every LF goes as CR LF; a CR LF in the file stays as it is.
struct TTextToWire {
  bool afterCr = false;  // the last byte converted was a CR

  void Convert(std::string_view block, std::string& out);
};
