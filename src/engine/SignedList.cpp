// The signed publication of a build with keys: the manifest and its signature fetched beside
// the file list, all three checked together, and the serial recorded once they pass.
#include <string>

#include "engine/AcceptedSerial.h"
#include "engine/ManifestCheck.h"
#include "engine/TrustedKeys.h"
#include "engine/Updater.h"
#include "framework/FileBytes.h"

namespace {

// Beside "filelist.list", on the server and in "updatetmp\<target>\".
const char* const kSignedFiles[] = {"filelist.manifest", "filelist.manifest.sig"};

}  // namespace

// Downloads the manifest and its signature for the list already at strListPath and checks the
// three files against the trusted keys and the serial accepted before. True, with the manifest
// and the list's rows parsed from the very bytes checked, once accepted (and its serial
// recorded); false when a file is missing or the publication is refused, with nothing else
// downloaded and nothing recorded.
bool CUpdater::AcceptSignedList(const std::string& strListPath, Manifest* pManifest, FileList* pRemote) {
  const std::string strUrlDir = "/kv9update/" + m_strTarget + "/";
  const std::string strLocalDir = "updatetmp/" + m_strTarget + "/";
  std::string strFiles[2];
  for (size_t i = 0; i < 2; ++i) {
    const std::string strLocal = strLocalDir + kSignedFiles[i];
    // A failed download leaves an older copy on disk: it is never read then.
    if (!Download((strUrlDir + kSignedFiles[i]).c_str(), strLocal.c_str()) ||
        !ReadFileBytes(strLocal.c_str(), &strFiles[i]))
      return false;
  }
  std::string strList;
  if (!ReadFileBytes(strListPath.c_str(), &strList)) return false;

  const std::string strRecord = AcceptedSerialPath(m_strTarget);
  const uint64_t nHighest = ReadAcceptedSerial(strRecord.c_str());
  CTrustedKeys trust(m_pUpdateKeys, m_nUpdateKeys);
  ManifestVerdict verdict =
      AcceptManifest(strList, strFiles[0], strFiles[1], m_strTarget, nHighest, trust, pManifest, pRemote);
  if (verdict != MANIFEST_ACCEPTED) {
    OutputDebugStringA((std::string("Signed update refused: ") + ManifestVerdictText(verdict)).c_str());
    return false;
  }
  // A record that cannot be written leaves older publications acceptable; this one is sound.
  if (pManifest->nSerial > nHighest && !WriteAcceptedSerial(strRecord.c_str(), pManifest->nSerial))
    OutputDebugStringA("The accepted serial could not be recorded.");
  return true;
}
