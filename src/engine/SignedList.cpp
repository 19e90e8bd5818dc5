// The signed publication of a build with keys: the manifest and its signature fetched beside
// the file list, all three checked together, and the serial recorded once they pass.
#include <windows.h>

#include <string>

#include "engine/AcceptedSerial.h"
#include "engine/ManifestCheck.h"
#include "engine/RunSteps.h"
#include "engine/TrustedKeys.h"
#include "engine/UpdateRun.h"
#include "framework/FileBytes.h"

namespace {

// Beside "filelist.list", on the server and in "updatetmp\<target>\".
const char* const kSignedFiles[] = {"filelist.manifest", "filelist.manifest.sig"};

}  // namespace

bool AcceptSignedList(CUpdateRun& run) {
  const std::string strUrlDir = run.UrlDirectory();
  const std::string strLocalDir = run.WorkDirectory();
  std::string strFiles[2];
  for (size_t i = 0; i < 2; ++i) {
    const std::string strLocal = strLocalDir + kSignedFiles[i];
    // A failed download leaves an older copy on disk: it is never read then.
    if (!run.Download(strUrlDir + kSignedFiles[i], strLocal) ||
        !ReadFileBytes(strLocal.c_str(), &strFiles[i]))
      return false;
  }
  std::string strList;
  if (!ReadFileBytes(run.m_strListPath.c_str(), &strList)) return false;

  const std::string strRecord = AcceptedSerialPath(run.m_strTarget);
  const uint64_t nHighest = ReadAcceptedSerial(strRecord.c_str());
  CTrustedKeys trust(run.m_pKeys, run.m_nKeys);
  ManifestVerdict verdict = AcceptManifest(strList, strFiles[0], strFiles[1], run.m_strTarget, nHighest,
                                           trust, &run.m_manifest, &run.m_remote);
  if (verdict != MANIFEST_ACCEPTED) {
    OutputDebugStringA((std::string("Signed update refused: ") + ManifestVerdictText(verdict)).c_str());
    return false;
  }
  // A record that cannot be written leaves older publications acceptable; this one is sound.
  if (run.m_manifest.nSerial > nHighest && !WriteAcceptedSerial(strRecord.c_str(), run.m_manifest.nSerial))
    OutputDebugStringA("The accepted serial could not be recorded.");
  return true;
}
