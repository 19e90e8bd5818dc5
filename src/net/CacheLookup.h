// Finding the run's LAN cache: on a thread of its own, started beside the list fetch, the
// lookup of "lancache.<server>" with the system's resolver and a connection to the cache's port
// that proves it up; and a wait for the outcome that is bounded whatever the name service or
// the cache's machine does. Windows only (CacheLookup_win32.cpp).
//
// Threads: the update worker starts, waits and abandons; the lookup's own thread only resolves
// and connects. A lookup that never ends (a silent name service; a cache's address where
// nothing answers, its machine off) is abandoned: its thread holds its own share of the state,
// holds nothing of the run, and may still be blocked when the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/LanCache.h"

// How long a run waits for the cache, counted from the start of the lookup (which runs beside
// the list fetch, so the list's own round trips come off it). A cafe's own name server answers
// in a few milliseconds, a public resolver says "no such name" in about a hundred, and a cache
// on the LAN takes a connection within a millisecond; still nothing after this means a name
// service or a cache that does not answer at all (the system would retry for seconds, a
// connection for minutes), and that must not cost a start more than a few hundred milliseconds.
constexpr uint32_t kCacheLookupMs = 250;

// A resolver: the IPv4 addresses of strName (host byte order, in the answer's order) into
// *pAddresses; false when there are none. May block for as long as it likes.
using ResolveFunction = bool (*)(const std::string& strName, std::vector<uint32_t>* pAddresses);
// A probe: true when a TCP connection to dwAddress (host byte order) port nPort is made; it is
// closed at once. May block for as long as it likes.
using ProbeFunction = bool (*)(uint32_t dwAddress, uint16_t nPort);

// The system's resolver (getaddrinfo) and a plain connection, as the functions above.
bool ResolveWithSystem(const std::string& strName, std::vector<uint32_t>* pAddresses);
bool ProbeWithSystem(uint32_t dwAddress, uint16_t nPort);

// How a lookup finds the cache; tests replace the system's means and shorten or lengthen the
// wait.
struct CacheLookupMeans {
  ResolveFunction resolve = ResolveWithSystem;
  ProbeFunction probe = ProbeWithSystem;
  uint16_t nPort = kLanCachePort;  // where the cache listens
  uint32_t dwBoundMs = kCacheLookupMs;
};

// What a lookup and its thread share (CacheLookup_win32.cpp).
struct CacheLookupState;

class CCacheLookup {
 public:
  CCacheLookup() = default;
  // Abandons a lookup still running.
  ~CCacheLookup();
  CCacheLookup(const CCacheLookup&) = delete;
  CCacheLookup& operator=(const CCacheLookup&) = delete;

  // Starts finding the cache of the server strHost, abandoning an earlier lookup: its name
  // (LanCacheNameFor) resolved, the answer judged (ChooseLanCache), and a connection to the
  // cache's port made. Starts nothing for a host that gets no cache (an address, a malformed
  // name) or when no thread can be made. Worker thread.
  void Start(const std::string& strHost, const CacheLookupMeans& means = CacheLookupMeans());
  // Waits for the outcome until the bound after Start; true, with the cache's address in
  // *pdwAddress, when the answer named a cache that took the connection. Later calls give the
  // same outcome without waiting. Worker thread.
  bool Wait(uint32_t* pdwAddress);

 private:
  void Abandon();

  uint32_t m_dwBoundMs = 0;
  CacheLookupState* m_pState = nullptr;  // the running or ended lookup, shared with its thread
  uint32_t m_dwStartMs = 0;              // when it started (timeGetTime)
  bool m_bDecided = false;               // Wait has given its outcome
  bool m_bFound = false;                 // ... and it was a cache
  uint32_t m_dwAddress = 0;
};
