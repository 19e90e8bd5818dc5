#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/HostNames.h"

FILE* OpenHostFile(const std::filesystem::path& path, const char* mode) { return fopen(path.c_str(), mode); }

FILE* CreatePrivateFile(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The mode given to open loses what the umask takes away; the owner must keep both bits.
  FILE* f = fchmod(fd, 0600) == 0 ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    close(fd);
    unlink(path.c_str());
  }
  return f;
}

bool IsTerminal(FILE* f) { return f != nullptr && isatty(fileno(f)) == 1; }

bool ExchangeDirectories(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef RENAME_EXCHANGE
  // A web server serving b sees the old tree or the new one, never none.
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}
