# The updater object, the update run (unsigned, signed, on several servers) and the worker, against
# the test's own fault server and an nginx serving the same tree; publications are signed by this
# build's publisher.
add_executable(engine_tests engine/UpdaterTest.cpp engine/UpdateRunTest.cpp engine/SignedRunTest.cpp
                            engine/FailoverRunTest.cpp engine/ParallelRunTest.cpp
                            engine/BlockRunTest.cpp engine/CacheRunTest.cpp)
target_link_libraries(engine_tests PRIVATE pellarin_engine pellarin_publish_core pellarin_test_support
                                           pellarin_test_main ws2_32)
pellarin_add_suite(engine_tests NGINX)
