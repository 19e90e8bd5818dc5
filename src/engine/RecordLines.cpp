/*
 * Reads record files one LF-ended line at a time and forms their closing "end COUNT CRC32" line.
 */
#include "engine/RecordLines.h"

#include <cstdint>
#include <cstring>

#include "net/FileChecksum.h"

bool CRecordLineReader::Next(std::string* pLine) {
  const char* lf = static_cast<const char*>(memchr(m_p, '\n', m_end - m_p));
  if (lf == nullptr) return false;
  pLine->assign(m_p, lf);
  m_p = lf + 1;
  return true;
}

std::string RecordEndLine(size_t nCount, const char* data, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  uint32_t crc = Crc32Update(kCrcStart, data, len);
  std::string line = "end " + std::to_string(nCount) + " ";
  // Eight nibbles from the highest down; a CRC of 0x00ABCDEF is written "00abcdef", keeping its
  // leading zeros.
  for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(crc >> shift) & 0xF];
  return line + "\n";
}
