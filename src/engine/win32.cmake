# The update engine and the HTTP download on WinINet. The keys it trusts come from the program
# (TrustUpdateKeys), so each program links the key table it ships with.
add_library(pellarin_engine STATIC
  net/HttpDownloader.cpp
  net/HttpRequest.cpp
  net/ReadLoop.cpp
  net/TransferCopy.cpp
  net/DownloadCopy.cpp
  net/BlockDownload.cpp
  net/CacheLookup_win32.cpp
  engine/Globals.cpp
  engine/Updater.cpp
  engine/UpdateRun.cpp
  engine/Transfers.cpp
  engine/TransferLane.cpp
  engine/FileListFetch.cpp
  engine/TransferJobs.cpp
  engine/StageWorkList.cpp
  engine/StageSwitch.cpp
  engine/SignedList.cpp
  engine/BlockListFetch.cpp
  engine/LanCacheStep.cpp
  engine/ServerChoice.cpp
  engine/UpdateTarget.cpp
)
target_include_directories(pellarin_engine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pellarin_engine PUBLIC pellarin_core pellarin_crypto wininet winmm gdi32 user32 ws2_32)
