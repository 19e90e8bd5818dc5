#include "engine/AcceptedSerial.h"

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
  // In one step: a moment without a record would let any older publication pass once.
  return ReplaceFileBytes(szPath, std::to_string(nSerial) + "\n");
}
