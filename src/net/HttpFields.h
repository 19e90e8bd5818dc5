// The few HTTP header values the download reads and writes: lengths, byte ranges and the
// validator that makes a range request safe. Portable: no Windows header. No state.
#pragma once

#include <cstdint>
#include <string>

// A byte range of a 206 answer: bytes dwFirst to dwLast (inclusive) of dwTotal.
struct ContentRange {
  uint32_t dwFirst = 0;
  uint32_t dwLast = 0;
  uint32_t dwTotal = 0;
};

// True when the whole text is a decimal number of at most 32 bits; stores it in *pdwOut.
bool ParseContentLength(const char* sz, uint32_t* pdwOut);

// True for "bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL, each of at most 32 bits;
// "*" as total or any other form is refused.
bool ParseContentRange(const char* sz, ContentRange* pOut);

// The validator to send as If-Range: a strong entity tag when the server gave one, else its
// Last-Modified date, else "" (weak tags cannot guard a range). Values that could not be sent
// as one header line (control bytes, over kMaxValidator bytes) count as absent.
std::string ChooseIfRange(const std::string& strEtag, const std::string& strLastModified);

// Longest validator the download keeps.
constexpr size_t kMaxValidator = 255;

// True when the text can be sent as a header value: 1 to kMaxValidator bytes, no control byte.
bool IsSendableValidator(const std::string& str);

// Request headers asking for the bytes from dwOffset on, each line ended by CR LF; with
// If-Range when strIfRange is not empty.
std::string RangeRequestHeaders(uint32_t dwOffset, const std::string& strIfRange);
