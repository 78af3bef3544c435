// Profile (INI) files with the Windows rules: sections and keys match without regard to
// case; a line ends at CR LF, LF or a lone CR; a value is the text after "=" up to its
// first NUL (blanks around it and one pair of enclosing quotes removed), at most 2047
// characters; integers are decimal or hexadecimal ("0x", "$");
// Booleans are integers (any but 0 is true) written as "0" or "1". A missing file or
// section gives every key its default. A write keeps every other line as it was, creates
// a missing file or section, and replaces the file whole (a new copy renamed over it), so
// an interrupted write never leaves a truncated file; a failed write raises
// EIniFileException "Unable to write to " + the file name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// At most this many characters of a value reach a reader.
constexpr size_t IniMaxValueLength = 2047;

// A file's content as readers see it, parsed once: the first section of each name and,
// in it, the first line of each key (names matched without regard to case).
class TIniContent {
 public:
  explicit TIniContent(const std::string& content);
  // The key's whole value, not cut to IniMaxValueLength; nothing when the section or the
  // key is missing.
  const std::string* Find(const std::string& section, const std::string& key) const;
  // The keys of the section, in file order, as the file spells them.
  std::vector<std::string> KeyNames(const std::string& section) const;

 private:
  struct Section {
    std::vector<std::string> keyNames;
    std::unordered_map<std::string, std::string> values;  // by the key in upper case
  };
  std::unordered_map<std::string, Section> sections_;  // by the name in upper case
};

// The pure rules, on a file's content.
std::optional<std::string> IniReadValue(const std::string& content, const std::string& section,
                                        const std::string& key);
std::string IniWriteValue(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& value);
// The keys of the section (the first of that name), in file order, as the file spells them.
std::vector<std::string> IniKeyNames(const std::string& content, const std::string& section);

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : FileName(std::move(fileName)) {}
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const;
  bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
  std::vector<std::string> ReadKeyNames(const std::string& section) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  // The key's value is longer than the IniMaxValueLength characters a read gives of it.
  bool ValueIsCut(const std::string& section, const std::string& key) const;
  std::string FileName;

 private:
  // The file is read and parsed at the first read, and again after a write.
  const TIniContent& Content() const;
  mutable std::optional<TIniContent> content_;
};
