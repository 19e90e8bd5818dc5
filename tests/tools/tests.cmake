# The release publisher: round trip through LoadFileList, refusals, replacement, signing and its
# keys; the mirror check's judgement and report without a network. Runs natively and under Wine.
add_executable(publish_tests tools/PublishTest.cpp tools/SigningTest.cpp tools/MirrorCheckTest.cpp
                             tools/MirrorReportTest.cpp)
target_link_libraries(publish_tests PRIVATE pellarin_publish_core pellarin_test_support GTest::gtest_main)
add_test(NAME publish_tests COMMAND publish_tests)

# The executable itself: a wrong command line must end with a failure status.
add_test(NAME publish_cli_usage COMMAND pellarin-publish)
set_tests_properties(publish_cli_usage PROPERTIES WILL_FAIL TRUE)

# The Windows publisher against libcrypto: its keys and signatures checked by openssl, and a
# key made by openssl used by it.
if(WIN32)
  add_test(NAME publish_cross_check
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --host python3
                   ${CMAKE_CURRENT_SOURCE_DIR}/tools/publish_cross_check.py $<TARGET_FILE:pellarin-publish>)
endif()
