// Preloaded into skarvel by end-to-end tests: before a job file ("*.sk") is deleted, a copy
// is kept beside it as "<name>.deleted". The program deletes its job file at the end of
// every run, so this copy is the only way a test can read what the file held at that
// moment ([FTP] "Finished"). The deletion itself goes on unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

bool IsJobFile(const char* path) {
  const size_t length = std::strlen(path);
  return length >= 3 && std::strcmp(path + length - 3, ".sk") == 0;
}

void KeepCopy(const char* path) {
  const int from = open(path, O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  const int to = open((std::string(path) + ".deleted").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char buffer[4096];
  ssize_t size;
  while (to >= 0 && (size = read(from, buffer, sizeof buffer)) > 0)
    if (write(to, buffer, static_cast<size_t>(size)) != size) break;
  if (to >= 0) close(to);
  close(from);
}

}  // namespace

extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const auto real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
  if (IsJobFile(path)) KeepCopy(path);
  return real(path);
}
