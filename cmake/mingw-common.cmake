# What both Windows builds share; the architecture's own file sets PELLARIN_MINGW_TRIPLE and
# PELLARIN_WINE_ARCH first. Posix thread model, linked statically so that no runtime DLL has
# to sit beside the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PELLARIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELLARIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELLARIN_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PELLARIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests of a Windows build run under Wine through one runner script, in a Wine prefix of the
# build's own architecture.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run --arch ${PELLARIN_WINE_ARCH})
