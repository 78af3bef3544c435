/*
 * Makes and removes a folder for one test, and reads or writes whole files in binary mode. The
 * constructor creates a unique folder and the destructor deletes everything in it, ignoring
 * errors. The two file helpers do not use the folder.
 */
#include "tests/support/TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = "/tmp/skarvel-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, which is why the buffer is passed as data().
  // Afterwards the string holds the path of the folder it created, and a null result means no
  // folder was made.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
  // Searchable by others: servers that the tests run as other users reach folders inside.
  std::filesystem::permissions(path_, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
}

TempDir::~TempDir() {
  // The error_code overload keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}
