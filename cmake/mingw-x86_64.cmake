# The same sources for 64-bit Windows: run by the tests, the demo and the benchmarks on
# machines that cannot run 32-bit programs (and so cannot run the 32-bit Wine).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELLARIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(PELLARIN_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
