#include <windows.h>

#include "framework/FileReader.h"
#include "framework/Handles.h"

namespace {

// Reads at most this much at a time: ReadFile takes a 32-bit length.
constexpr size_t kMaxRead = 1u << 30;

}  // namespace

struct CFileReader::Impl {
  win::UniqueFileHandle hFile;
  bool bWritersDenied = false;
  uint32_t nLinks = 0;
};

CFileReader::CFileReader() : m_pImpl(new Impl) {}
CFileReader::~CFileReader() = default;

bool CFileReader::Open(const char* szPath) {
  // Denying writers fails while another process holds the file open for writing: its bytes may
  // change after this read without its directory entry showing it until that process closes
  // it. Such a file is still read, beside the writer, but its reader says so. Deletion stays
  // shared: a file replaced meanwhile is another file, with another number.
  auto open = [szPath](DWORD dwShare) {
    return CreateFileA(szPath, GENERIC_READ, dwShare, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
  };
  Impl& f = *m_pImpl;
  f.hFile.Reset(open(FILE_SHARE_READ | FILE_SHARE_DELETE));
  f.bWritersDenied = static_cast<bool>(f.hFile);
  if (!f.hFile && GetLastError() == ERROR_SHARING_VIOLATION)
    f.hFile.Reset(open(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  BY_HANDLE_FILE_INFORMATION info;
  if (!f.hFile || !GetFileInformationByHandle(f.hFile.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    f.hFile.Reset();
    return false;
  }
  f.nLinks = info.nNumberOfLinks;
  return true;
}

long long CFileReader::Read(void* buf, size_t len) {
  DWORD dwGot = 0;
  DWORD dwWant = static_cast<DWORD>(len < kMaxRead ? len : kMaxRead);
  if (!m_pImpl->hFile || !ReadFile(m_pImpl->hFile.Get(), buf, dwWant, &dwGot, nullptr)) return -1;
  return dwGot;
}

bool CFileReader::WritersDenied() const { return m_pImpl->bWritersDenied; }

uint32_t CFileReader::LinkCount() const { return m_pImpl->nLinks; }
