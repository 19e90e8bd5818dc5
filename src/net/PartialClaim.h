// Which transfer may write the one kept partial copy of a large file ("updatetmp\resume.part"):
// one at a time, and none after a failed one kept its copy, so that the copy kept first in a
// run stays. Portable: no Windows header. Download threads of one run share it.
#pragma once

#include <mutex>

class CPartialClaim {
 public:
  // For a fresh copy: true when pOwner holds the claim now, having found it free and no copy
  // kept (or holding it already).
  bool TakeFresh(const void* pOwner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pOwner == pOwner) return true;
    if (m_pOwner != nullptr || m_bKept) return false;
    m_pOwner = pOwner;
    return true;
  }
  // For continuing or removing the kept copy: true when no other transfer writes it and
  // isMine(), asked only then and under the claim, says the copy is pOwner's (it reads the
  // copy's record, which nobody can replace meanwhile). False leaves the claim as it was.
  template <class IsMine>
  bool TakeKeptIf(const void* pOwner, IsMine isMine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pOwner != nullptr && m_pOwner != pOwner) return false;
    if (!isMine()) return false;
    m_pOwner = pOwner;
    return true;
  }
  // pOwner's continued copy is no longer the kept one: it may be kept again when it breaks.
  void Continued(const void* pOwner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pOwner == pOwner) m_bKept = false;
  }
  // pOwner's copy stays for a later run: nobody writes the partial copy again in this run.
  void Keep(const void* pOwner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pOwner != pOwner) return;
    m_pOwner = nullptr;
    m_bKept = true;
  }
  // pOwner no longer writes the partial copy (if it did).
  void Release(const void* pOwner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pOwner == pOwner) m_pOwner = nullptr;
  }

 private:
  std::mutex m_mutex;
  const void* m_pOwner = nullptr;  // the transfer writing the partial copy
  bool m_bKept = false;            // a failed transfer of this run kept its copy
};
