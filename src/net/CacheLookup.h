// Finding the run's LAN cache: the lookup of "lancache.<server>" with the system's resolver on
// a thread of its own, started beside the list fetch, and a wait for its answer that is bounded
// whatever the name service does. Windows only (CacheLookup_win32.cpp).
//
// Threads: the update worker starts, waits and abandons; the lookup's own thread only
// resolves. A lookup whose resolver never returns is abandoned: its thread holds its own share
// of the state, holds nothing of the run, and may still be blocked when the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How long a run waits for the cache's name, counted from the start of the lookup (which runs
// beside the list fetch, so the list's own round trips come off it). A cafe's own name server
// answers in a few milliseconds and a public resolver says "no such name" in about a hundred;
// a name service still silent after this does not answer at all (the system's resolver would
// retry for seconds), and it must not cost a start more than a few hundred milliseconds.
constexpr uint32_t kCacheLookupMs = 250;

// A resolver: the IPv4 addresses of strName (host byte order, in the answer's order) into
// *pAddresses; false when there are none. May block for as long as it likes.
using ResolveFunction = bool (*)(const std::string& strName, std::vector<uint32_t>* pAddresses);

// What a lookup and its thread share (CacheLookup_win32.cpp).
struct CacheLookupState;

// The system's resolver (getaddrinfo), as a ResolveFunction.
bool ResolveWithSystem(const std::string& strName, std::vector<uint32_t>* pAddresses);

class CCacheLookup {
 public:
  CCacheLookup() = default;
  // Abandons a lookup still running.
  ~CCacheLookup();
  CCacheLookup(const CCacheLookup&) = delete;
  CCacheLookup& operator=(const CCacheLookup&) = delete;

  // Starts finding the cache of the server strHost through resolve, to be waited for at most
  // dwBoundMs from now on, abandoning an earlier lookup; starts nothing for a host that gets no
  // cache (LanCacheNameFor: an address, a malformed name) or when no thread can be made. Worker
  // thread.
  void Start(const std::string& strHost, ResolveFunction resolve = ResolveWithSystem,
             uint32_t dwBoundMs = kCacheLookupMs);
  // Waits for the answer until the bound after Start; true, with the cache's address in
  // *pdwAddress, when the answer names a cache (ChooseLanCache). Later calls give the same
  // answer without waiting. Worker thread.
  bool Wait(uint32_t* pdwAddress);

 private:
  void Abandon();

  uint32_t m_dwBoundMs = 0;
  CacheLookupState* m_pState = nullptr;  // the running or answered lookup, shared with its thread
  uint32_t m_dwStartMs = 0;              // when it started (timeGetTime)
  bool m_bDecided = false;               // Wait has given its answer
  bool m_bFound = false;                 // ... and it named a cache
  uint32_t m_dwAddress = 0;
};
