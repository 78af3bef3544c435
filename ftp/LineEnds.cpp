/*
 * Converts text line ends between CR LF on the wire and LF locally, block by block; each
 * converter's flag carries a CR LF split across two blocks.
 */
#include "ftp/LineEnds.h"

#include <cstring>

void TTextFromWire::Convert(std::string_view block, std::string& out) {
  if (block.empty()) return;
  if (crHeld) {
    crHeld = false;
    // The held CR is dropped when this block opens with LF, so "a\r" then "\nb" gives "a\nb".
    if (block.front() != '\n') out += '\r';
  }
  // Copies runs between CRs whole: text mostly has a CR only before its LF.
  while (!block.empty()) {
    const void* cr = std::memchr(block.data(), '\r', block.size());
    if (!cr) {
      out.append(block);
      return;
    }
    const size_t at = static_cast<const char*>(cr) - block.data();
    out.append(block.data(), at);
    if (at + 1 == block.size()) {
      crHeld = true;
      return;
    }
    // A lone CR is kept; one before LF is dropped.
    if (block[at + 1] != '\n') out += '\r';
    block.remove_prefix(at + 1);
  }
}

void TTextFromWire::Finish(std::string& out) {
  if (crHeld) out += '\r';
  crHeld = false;
}

void TTextToWire::Convert(std::string_view block, std::string& out) {
  while (!block.empty()) {
    const void* lf = std::memchr(block.data(), '\n', block.size());
    const size_t at = lf ? static_cast<const char*>(lf) - block.data() : block.size();
    out.append(block.data(), at);
    // At zero the previous block's flag stands, so "a\r" then "\n" adds no second CR.
    if (at > 0) afterCr = block[at - 1] == '\r';
    if (!lf) return;
    if (!afterCr) out += '\r';
    out += '\n';
    afterCr = false;
    block.remove_prefix(at + 1);
  }
}
