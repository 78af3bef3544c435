// Matching file names against wildcard masks: "*" stands for any run of characters, "?"
// for exactly one, letter case is ignored, and a mask text holds several masks separated
// by ";". Blanks belong to the masks.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Fills list with the lower-cased masks of the mask text, sorted; duplicates are kept.
// An empty mask text gives the single mask "*"; a final ";" adds no empty mask.
void ParseMaskList(std::string_view masks, std::vector<std::string>& list);

// One name against one mask, comparing bytes: callers lower-case both beforehand. A
// literal after "*" binds to its first occurrence (there is no backtracking), except a
// literal that ends the mask, which must end the name.
bool MatchesMask(std::string_view name, std::string_view mask);

// The name, lower-cased and given a final "." when it has none, against each mask of the
// list; no list or an empty one matches every name.
bool MatchesMaskList(std::string_view name, const std::vector<std::string>* list);

// The name against a mask text.
bool MatchesFileMask(std::string_view name, std::string_view masks);
