# The updater object, the update run (unsigned, signed, on several servers) and the worker, against
# the test's own fault server and an nginx serving the same tree; publications are signed by this
# build's publisher.
add_executable(engine_tests engine/UpdaterTest.cpp engine/UpdateRunTest.cpp engine/SignedRunTest.cpp
                            engine/FailoverRunTest.cpp engine/ParallelRunTest.cpp
                            engine/BlockRunTest.cpp engine/StageRunTest.cpp engine/CacheRunTest.cpp)
target_link_libraries(engine_tests PRIVATE pellarin_engine pellarin_publish_core pellarin_test_support
                                           pellarin_test_main ws2_32)
pellarin_add_suite(engine_tests NGINX)
# The release switch through Windows' own file operations: a held file, a running program, and a
# folder of the installation on another volume (a symbolic link to /dev/shm that other_volume.py
# makes in the Wine prefix). Its own main starts the program a test needs running.
add_executable(switch_tests engine/ReleaseSwitchWinTest.cpp)
target_link_libraries(switch_tests PRIVATE pellarin_core pellarin_test_support GTest::gtest)
add_test(NAME switch_tests
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/support/run_suite.py --windows -- ${CMAKE_CROSSCOMPILING_EMULATOR}
          --host python3 ${CMAKE_CURRENT_SOURCE_DIR}/engine/other_volume.py -- wine $<TARGET_FILE:switch_tests>)
# Under qemu the suite died with "wine client error: *** stack smashing detected ***" after it had
# started a second program, and spun for good in another run while a thread read a file the switch
# was moving: Wine's system calls with a second thread fault under the emulation. Every test of
# the suite is about those operations, so the emulated run leaves it out whole.
set_tests_properties(switch_tests PROPERTIES LABELS not-emulated)
