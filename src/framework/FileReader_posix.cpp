/*
 * Opens a file read-only, checks with fstat that it is a regular file and records its link count,
 * then hands out read results until the object is destroyed, which closes the descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/FileReader.h"

struct CFileReader::Impl {
  int fd = -1;
  uint32_t nLinks = 0;
};

CFileReader::CFileReader() : m_pImpl(new Impl) {}

CFileReader::~CFileReader() {
  if (m_pImpl->fd >= 0) close(m_pImpl->fd);
}

bool CFileReader::Open(const char* szPath) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
  int fd = open(szPath, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return false;
  // A directory opens with O_RDONLY too, so fstat rejects anything but a regular file and closes
  // the descriptor.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  m_pImpl->fd = fd;
  m_pImpl->nLinks = static_cast<uint32_t>(st.st_nlink);
  return true;
}

long long CFileReader::Read(void* buf, size_t len) {
  for (;;) {
    ssize_t got = read(m_pImpl->fd, buf, len);
    if (got >= 0) return got;
    // A read interrupted by a signal is retried; any other error ends with -1.
    if (errno != EINTR) return -1;
  }
}

bool CFileReader::WritersDenied() const { return m_pImpl->fd >= 0; }

uint32_t CFileReader::LinkCount() const { return m_pImpl->nLinks; }
