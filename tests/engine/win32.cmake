# The updater object, the update run (unsigned, signed, on several servers) and the worker, against
# the test's own fault server and an nginx serving the same tree; publications are signed by this
# build's publisher.
add_executable(engine_tests engine/UpdaterTest.cpp engine/UpdateRunTest.cpp engine/SignedRunTest.cpp
                            engine/FailoverRunTest.cpp engine/ParallelRunTest.cpp
                            engine/BlockRunTest.cpp engine/CacheRunTest.cpp)
target_link_libraries(engine_tests PRIVATE pellarin_engine pellarin_publish_core pellarin_test_support
                                           GTest::gtest_main ws2_32)
add_test(NAME engine_tests
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --host python3
          ${CMAKE_CURRENT_SOURCE_DIR}/support/run_with_servers.py --nginx -- wine $<TARGET_FILE:engine_tests>)
