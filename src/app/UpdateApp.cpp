// winsock2.h must come before windows.h, which the header pulls in.
#include <winsock2.h>

#include "app/UpdateApp.h"

#include <commctrl.h>
#include <mmsystem.h>

#include <cstdlib>
#include <string>

#include "app/AppGlobals.h"
#include "app/HandOff.h"
#include "app/Launcher.h"
#include "app/StartupText.h"
#include "app/resource.h"
#include "engine/UpdateKeys.h"
#include "engine/Updater.h"
#include "framework/MbcsText.h"
#include "framework/Sockets.h"
#include "ui/UpdateDlg.h"

// Constructed in this order, before InitInstance runs; theUpdater belongs to the engine.
CUpdateApp theApp;
std::string g_strArgument = PLATFORM_ARGUMENT;
std::string g_strSkinDir = "Patch\\";

namespace {

// How long an update still running when the window has gone gets to stop by itself: a
// transfer ends after its current read, or at once where closing its request ends that read.
// Whatever still runs then is ended with the process, after the hand-off.
constexpr DWORD kWorkerStopWaitMs = 2000;

std::string RunningExePath(DWORD cchBuffer) {
  std::string strPath(cchBuffer, '\0');
  DWORD n = GetModuleFileNameA(nullptr, &strPath[0], cchBuffer - 1);
  strPath.resize(n);
  return strPath;
}

}  // namespace

BOOL CUpdateApp::InitInstance() {
  // Paths are in the system's code page, which decides what is a separator.
  const mbcs::CCodePage& cp = mbcs::SystemCodePage();
  const std::string strInstallDir = InstallDirOf(RunningExePath(520), cp);
  SetCurrentDirectoryA(strInstallDir.c_str());

  std::string strArgument;
  if (ParseCommandLine(strArgument)) g_strArgument = strArgument;

  const std::string strTitle = BuildWindowTitle(g_strArgument);
  const ArgumentNumbers numbers = ParseArgumentNumbers(g_strArgument);

  // One updater per platform or game number: the title carries the argument.
  if (HWND hOther = FindWindowA(nullptr, strTitle.c_str())) {
    SetForegroundWindow(hOther);
    return 0;
  }

  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  CWinApp::InitInstance();

  if (!AfxSocketInit(IDP_SOCKETS_INIT_FAILED)) return 0;

  SetRegistryKey("应用程序向导生成的本地应用程序");

  // The server choice draws from the C library's generator.
  srand(timeGetTime());

  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) return 0;

  const std::string strExePath = RunningExePath(1025);
  const std::string strShadowPath = ShadowPathOf(strExePath);

  if (!IsShadowPath(strExePath, cp)) return RunLauncher(strExePath, strShadowPath, g_strArgument);

  // The keys this program was built with: with any, it installs only signed publications.
  const PublicKey* pKeys = nullptr;
  const size_t nKeys = GetUpdateKeys(&pKeys);
  theUpdater.TrustUpdateKeys(pKeys, nKeys);

  CUpdateDlg* pDlg = new CUpdateDlg(nullptr);
  m_pMainWnd = pDlg;
  pDlg->m_strTitle = strTitle;
  INT_PTR nResult = pDlg->DoModal();
  // Closed while the update ran (the dialog asked it to stop already): it ends first, so the
  // hand-off sees its final flags, starts nothing beside a download that is still writing, and
  // never starts on a switch that is half done (the wait lasts as long as a begun switch).
  theUpdater.StopWorker(kWorkerStopWaitMs);
  if (nResult == IDOK) HandOff(strInstallDir, strShadowPath, numbers.nFirst, numbers.nSecond);
  // A worker that is still running may hold a lock the ordinary exit needs (heap, loader,
  // C runtime): the whole process ends at once instead, the hand-off done.
  if (theUpdater.IsWorkerRunning()) TerminateProcess(GetCurrentProcess(), 0);
  m_pMainWnd = nullptr;
  delete pDlg;
  return 0;
}
