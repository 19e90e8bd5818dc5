// A cafe's LAN cache: which server names get one, the name it is found by, which answers make
// an address the run's cache, and the Host its requests carry. Portable: no Windows header;
// no state.
//
// A cafe (or a LAN party) runs a caching web server on its LAN and makes its name server answer
// "lancache.<server name>" with that machine's private address. The updater then sends the
// requests for content objects, whose bytes never change, to that address as plain HTTP with
// the real server's Host; the cache fetches each 1 MiB slice from the server once, for every PC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The cache listens where a stock caching server does: HTTP's own port.
constexpr uint16_t kLanCachePort = 80;

// The label put before the server's name to find its cache.
constexpr const char kLanCacheLabel[] = "lancache";

// True when strHost is a host name the cache can be found for, and stores "lancache.<strHost>"
// in *pName: letters, digits, "-" and "_" in dot-separated labels of 1 to 63 bytes, the whole
// name with the label added at most 253 bytes (a trailing dot, an absolute name, is kept and
// not counted), and a last label that is not a number (decimal, or hexadecimal as "0x1f"):
// such a name is an IPv4 address in one of its written forms ("10.0.0.5", "127.1",
// "2130706433"), and no top-level domain is all digits. An IPv6 literal (any ":") and an
// empty text get no cache either.
bool LanCacheNameFor(const std::string& strHost, std::string* pName);

// True for an IPv4 address (host byte order) of a private range, where only a LAN's own
// machine can be: 10/8, 172.16/12, 192.168/16, 169.254/16 (link-local), and 127/8 (this
// machine; tests run their cache there).
bool IsPrivateCacheAddress(uint32_t dwAddress);

// The cache of the answer to the lookup of the cache's name: its first IPv4 address, when every
// address of the answer is private (a name that also points into the internet is not the LAN's
// own record: a resolver that answers unknown names with an advertising page's address gives
// public ones). False for an empty answer.
bool ChooseLanCache(const std::vector<uint32_t>& answers, uint32_t* pAddress);

// The Host header of requests to the cache: the server's name as the updater connects to it
// directly, with ":port" where the port is not 80, so that the cache asks the server for the
// same thing.
std::string LanCacheHostHeader(const std::string& strHost, uint16_t nPort);

// The address as dotted decimal text ("192.168.1.10"), for the cache's connection.
std::string Ipv4Text(uint32_t dwAddress);
