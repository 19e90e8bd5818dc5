/*
 * Provides the Windows versions of the host file operations: opening a file by its wide path,
 * creating a file only its owner can use, testing for a terminal, and a directory exchange that
 * always returns false. CreatePrivateFile builds an OwnerOnlySecurity for the user of the current
 * process and creates the file with CREATE_NEW, so an existing file makes it fail. It then passes
 * the handle to the C runtime with _open_osfhandle and _fdopen. After each failure past creation
 * it closes what it holds and deletes the new file.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "common/HostNames.h"

namespace {

// A security descriptor whose access list lets the current user read, write and delete the
// file and nobody else anything, and inherits nothing from the directory.
class OwnerOnlySecurity {
 public:
  // The first GetTokenInformation call has no buffer and only reports the size in cb; the second
  // fills m_user. Any failure returns early with m_bOk still false, so Attributes returns nullptr
  // and no file is created.
  OwnerOnlySecurity() {
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return;
    win::UniqueKernelHandle token(hToken);
    DWORD cb = 0;
    GetTokenInformation(hToken, TokenUser, nullptr, 0, &cb);
    m_user.resize(cb);
    if (cb == 0 || !GetTokenInformation(hToken, TokenUser, m_user.data(), cb, &cb)) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
    // Room for the ACL header, one allowed entry and the user's SID: exactly the one entry added
    // below.
    m_acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    PACL acl = reinterpret_cast<PACL>(m_acl.data());
    // SE_DACL_PROTECTED keeps the parent directory's inheritable entries from being merged into
    // this list.
    m_bOk = InitializeAcl(acl, static_cast<DWORD>(m_acl.size()), ACL_REVISION) &&
            AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, sid) &&
            InitializeSecurityDescriptor(&m_sd, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&m_sd, TRUE, acl, FALSE) &&
            SetSecurityDescriptorControl(&m_sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  // m_sa points at m_sd inside this object, so the pointer returned is valid only while the object
  // lives.
  SECURITY_ATTRIBUTES* Attributes() {
    m_sa = {sizeof m_sa, &m_sd, FALSE};
    return m_bOk ? &m_sa : nullptr;
  }

 private:
  std::vector<BYTE> m_user;
  // m_sd refers to this buffer rather than copying it, so it must live as long as the descriptor.
  std::vector<BYTE> m_acl;
  SECURITY_DESCRIPTOR m_sd{};
  SECURITY_ATTRIBUTES m_sa{};
  bool m_bOk = false;
};

}  // namespace

FILE* OpenHostFile(const std::filesystem::path& path, const char* mode) {
  std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
}

FILE* CreatePrivateFile(const std::filesystem::path& path) {
  OwnerOnlySecurity security;
  SECURITY_ATTRIBUTES* sa = security.Attributes();
  if (sa == nullptr) return nullptr;
  // Share mode 0 and CREATE_NEW: fails when anything already exists at path.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // From here the C library owns the handle: closing the stream closes it.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(path.c_str());
    return nullptr;
  }
  FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    _close(fd);
    DeleteFileW(path.c_str());
  }
  return f;
}

bool IsTerminal(FILE* f) { return f != nullptr && _isatty(_fileno(f)) != 0; }

// Windows has no atomic exchange of two directories.
bool ExchangeDirectories(const std::filesystem::path&, const std::filesystem::path&) { return false; }
