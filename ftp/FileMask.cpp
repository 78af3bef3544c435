#include "ftp/FileMask.h"

#include <algorithm>

#include "platform/Text.h"

void ParseMaskList(std::string_view masks, std::vector<std::string>& list) {
  list.clear();
  if (masks.empty()) {
    list.push_back("*");
    return;
  }
  size_t start = 0;
  while (start < masks.size()) {
    const size_t end = std::min(masks.find(';', start), masks.size());
    list.push_back(LowerCase(masks.substr(start, end - start)));
    start = end + 1;
  }
  std::sort(list.begin(), list.end());
}

// The mask is read from left to right as pieces: each "*", each "?" and each run of other
// characters. "*", "*.*" and a mask without wildcards need no shortcut: the walk gives
// them their results.
bool MatchesMask(std::string_view name, std::string_view mask) {
  size_t pos = 0;    // next character of the name to match
  bool star = false;  // a "*" waits for the next literal
  size_t m = 0;
  while (m < mask.size()) {
    if (mask[m] == '*') {
      star = true;
      ++m;
    } else if (mask[m] == '?') {
      if (pos == name.size()) return false;
      ++pos;
      ++m;
    } else {
      const size_t end = std::min(mask.find_first_of("*?", m), mask.size());
      const std::string_view literal = mask.substr(m, end - m);
      const std::string_view rest = name.substr(pos);
      m = end;
      if (!star) {
        if (!rest.starts_with(literal)) return false;
        pos += literal.size();
      } else if (m == mask.size()) {
        return rest.ends_with(literal);
      } else {
        const size_t found = rest.find(literal);
        if (found == std::string_view::npos) return false;
        pos += found + literal.size();
        star = false;
      }
    }
  }
  return star || pos == name.size();
}

bool MatchesMaskList(std::string_view name, const std::vector<std::string>* list) {
  if (!list || list->empty()) return true;
  std::string lowerName = LowerCase(name);
  if (lowerName.find('.') == std::string::npos) lowerName += '.';
  return std::any_of(list->begin(), list->end(),
                     [&](const std::string& mask) { return MatchesMask(lowerName, mask); });
}

bool MatchesFileMask(std::string_view name, std::string_view masks) {
  std::vector<std::string> list;
  ParseMaskList(masks, list);
  return MatchesMaskList(name, &list);
}
