// The line form the updater's own record files share (the state record, the switch journal):
// LF-ended lines, and a last line "end COUNT CRC32" that proves the file whole (the count of
// its entries and the CRC-32 of every byte before that line, eight hex digits).
#pragma once

#include <cstddef>
#include <string>

// The lines of a record, one at a time; a line is taken only with its LF.
class CRecordLineReader {
 public:
  CRecordLineReader(const char* data, size_t len) : m_p(data), m_end(data + len) {}
  // The next LF-ended line, without its LF; false at the end or before an unended line.
  bool Next(std::string* pLine);
  // Where the next line begins.
  const char* Position() const { return m_p; }
  bool AtEnd() const { return m_p == m_end; }

 private:
  const char* m_p;
  const char* m_end;
};

// The end line, with its LF, of a record of nCount entries whose bytes before it are data[0, len).
std::string RecordEndLine(size_t nCount, const char* data, size_t len);
