#include "delta/BlockInflater.h"

CBlockInflater::CBlockInflater() { m_bReady = inflateInit(&m_stream) == Z_OK; }

CBlockInflater::~CBlockInflater() {
  if (m_bReady) inflateEnd(&m_stream);
}

bool CBlockInflater::Inflate(const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen) {
  if (!m_bReady || inflateReset(&m_stream) != Z_OK) return false;
  m_stream.next_in = const_cast<Bytef*>(in);
  m_stream.avail_in = static_cast<uInt>(inLen);
  m_stream.next_out = out;
  m_stream.avail_out = static_cast<uInt>(outLen);
  // Z_FINISH with room for the whole block: one call ends the stream or finds it wrong. Bytes
  // left after the stream's end, or room left in the block, make the block wrong.
  return inflate(&m_stream, Z_FINISH) == Z_STREAM_END && m_stream.avail_in == 0 && m_stream.avail_out == 0;
}
