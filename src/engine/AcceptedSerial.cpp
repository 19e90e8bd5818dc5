#include "engine/AcceptedSerial.h"

#include <cstdio>

#include "engine/Manifest.h"
#include "framework/FileBytes.h"

std::string AcceptedSerialPath(const std::string& strTarget) {
  return "updatetmp/" + strTarget + "/manifest.serial";
}

uint64_t ReadAcceptedSerial(const char* szPath) {
  std::string text;
  uint64_t nSerial = 0;
  // The number is written as the manifest writes it; the LF shows the record is whole.
  if (!ReadFileBytes(szPath, &text) || text.empty() || text.back() != '\n') return 0;
  text.pop_back();
  return ParseManifestNumber(text, &nSerial) ? nSerial : 0;
}

bool WriteAcceptedSerial(const char* szPath, uint64_t nSerial) {
  std::string strText = std::to_string(nSerial) + "\n";
  std::string strNew = std::string(szPath) + ".new";
  FILE* f = fopen(strNew.c_str(), "wb");
  if (f == nullptr) return false;
  bool bWritten = fwrite(strText.data(), 1, strText.size(), f) == strText.size();
  if (fclose(f) != 0 || !bWritten) {
    remove(strNew.c_str());
    return false;
  }
  if (rename(strNew.c_str(), szPath) == 0) return true;
  // The C library of Windows renames only onto a free name. Between the two steps there is no
  // record, which reads as none: the next publication passes whatever its serial.
  remove(szPath);
  if (rename(strNew.c_str(), szPath) == 0) return true;
  remove(strNew.c_str());
  return false;
}
