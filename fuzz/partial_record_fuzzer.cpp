// Any byte string as a record beside a partial copy: the parse must end, and whatever it
// accepts must be safe to send as a request (no control byte in the URL or validators) and
// read back the same after being written.
#include <cstdint>
#include <cstdlib>

#include "net/HttpFields.h"
#include "net/PartialRecord.h"

namespace {

bool HasControlByte(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PartialRecord rec;
  if (!ParsePartialRecord(reinterpret_cast<const char*>(data), size, &rec)) return 0;
  if (rec.strUrlPath.empty() || rec.strUrlPath[0] != '/' || rec.strUrlPath.size() > kMaxRecordUrl ||
      HasControlByte(rec.strUrlPath) || HasControlByte(rec.strEtag) || HasControlByte(rec.strLastModified) ||
      rec.strEtag.size() > kMaxValidator || rec.strLastModified.size() > kMaxValidator)
    abort();
  std::string again = FormatPartialRecord(rec);
  PartialRecord back;
  if (!ParsePartialRecord(again.data(), again.size(), &back) || back.strUrlPath != rec.strUrlPath ||
      back.nCrc != rec.nCrc || back.dwLength != rec.dwLength || back.strEtag != rec.strEtag ||
      back.strLastModified != rec.strLastModified)
    abort();
  return 0;
}
