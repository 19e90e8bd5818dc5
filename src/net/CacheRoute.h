// The run's LAN cache as its transfers use it: where it is, which requests may go there, and
// whether it is still trusted; and where a file's bytes come from after an attempt through it.
// Portable: no Windows header. Any thread: the transfers of a run share one route.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// True when strUrlPath ("/" separated) names a content object: a file below
// "/kv9update/<target>/objects/" whose name is derived from its bytes, so that the bytes at that
// path never change. Only such requests may go to a cache: every list and every "release/" file
// changes in place with a release, and a cache would serve the old bytes for years.
bool IsContentObjectPath(const std::string& strUrlPath);

class CCacheRoute {
 public:
  // Content objects go to the cache at dwAddress (port nPort) from now on, asked with
  // strHostHeader as their Host. Before the transfers start.
  void Use(uint32_t dwAddress, uint16_t nPort, std::string strHostHeader);
  // True while a cache is in use and none of its answers has failed.
  bool IsLive() const { return m_bLive.load(std::memory_order_acquire); }
  // A request to the cache failed or its bytes were wrong: the run asks it nothing more. True
  // for the call that ended its use (the first fault).
  bool Abandon() { return m_bLive.exchange(false, std::memory_order_acq_rel); }
  // True when a request for strUrlPath goes to the cache: it is live and the path names a
  // content object.
  bool Takes(const std::string& strUrlPath) const { return IsLive() && IsContentObjectPath(strUrlPath); }

  // Where the cache is, and the Host its requests carry; as Use set them (Use comes first).
  uint32_t Address() const { return m_dwAddress; }
  uint16_t Port() const { return m_nPort; }
  const std::string& HostHeader() const { return m_strHostHeader; }

 private:
  uint32_t m_dwAddress = 0;
  uint16_t m_nPort = 0;
  std::string m_strHostHeader;
  std::atomic<bool> m_bLive{false};
};

// How an attempt to build a file from its content objects ended.
enum ObjectFetchEnd {
  OBJECTS_INSTALLED,     // built, checked and put where it belongs
  OBJECTS_NOT_USED,      // nothing wrong was served, but the objects are of no use for this
                         // file (they would carry more bytes than the file, or do not describe it)
  OBJECTS_SOURCE_FAULT,  // what was asked for did not come as asked: no connection, a time-out,
                         // another status or range, a short body, bytes whose hash is wrong
  OBJECTS_LOCAL_FAULT,   // the copy could not be written or the old copy read
  OBJECTS_STOPPED,       // the run was stopped
};

// Where a file's bytes come from after an attempt that ended so.
enum NextSource {
  NEXT_NOTHING,              // installed, or stopped: nothing more for this file
  NEXT_OBJECTS_FROM_SERVER,  // the same objects, from the server itself
  NEXT_RELEASE_FILE,         // the whole file from "release/", as without objects
};

// The decision after an attempt: a fault of what the cache served sends the file's objects
// to the server itself (the caller abandons the cache); any other failure, and a fault of the
// server's own objects, leaves the file to its whole download. bThroughCache: some request of
// the attempt went to the cache.
NextSource NextSourceAfter(ObjectFetchEnd end, bool bThroughCache);
