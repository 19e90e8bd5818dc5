// Inflating one stored block of the block data: the rule the updater's assembly and the mirror
// check share, so that the check accepts exactly the blocks updaters accept. Portable: no
// Windows header; one thread per object.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

// A zlib inflater, reused for every block of one file.
class CBlockInflater {
 public:
  CBlockInflater();
  ~CBlockInflater();
  CBlockInflater(const CBlockInflater&) = delete;
  CBlockInflater& operator=(const CBlockInflater&) = delete;

  // True when in is one whole zlib stream, with nothing after it, that inflates to exactly
  // outLen bytes at out.
  bool Inflate(const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen);

 private:
  z_stream m_stream{};
  bool m_bReady = false;
};
