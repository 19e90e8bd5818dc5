# The release publisher: round trip through LoadFileList, refusals, replacement, signing and its
# keys, objects and how long they stay; the mirror check's judgement and report without a network. Runs natively and under Wine.
add_executable(publish_tests tools/PublishTest.cpp tools/SigningTest.cpp tools/MirrorCheckTest.cpp
                             tools/MirrorReportTest.cpp tools/ObjectRetentionTest.cpp)
target_link_libraries(publish_tests PRIVATE pellarin_publish_core pellarin_test_support pellarin_test_main)
pellarin_add_suite(publish_tests)

# The executable itself: a wrong command line must end with a failure status.
add_test(NAME publish_cli_usage COMMAND pellarin-publish)
set_tests_properties(publish_cli_usage PROPERTIES WILL_FAIL TRUE)

# The Windows publisher against libcrypto: its keys and signatures checked by openssl, and a
# key made by openssl used by it.
if(WIN32)
  add_test(NAME publish_cross_check
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --host python3
                   ${CMAKE_CURRENT_SOURCE_DIR}/tools/publish_cross_check.py $<TARGET_FILE:pellarin-publish>)
  # Seven starts of the publisher, one after another: minutes under emulation.
  set_tests_properties(publish_cross_check PROPERTIES LABELS many-starts)
endif()

# The mirror check's HTTP GET (BSD sockets natively, Winsock under Wine) against the fault server.
add_executable(mirror_http_tests tools/HttpGetTest.cpp)
target_link_libraries(mirror_http_tests PRIVATE pellarin_publish_core pellarin_test_support pellarin_test_main)
pellarin_add_suite(mirror_http_tests SERVERS)

# The whole check against loopback servers the test starts: one current, one stale, one down,
# with a reference and by majority; natively also a real lighttpd with and without GBK paths. Under Wine it runs the Windows publisher; labelled e2e, as
# it starts that program a dozen times, which emulation would make very slow.
if(WIN32)
  add_test(NAME mirror_check_e2e
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --host python3 ${CMAKE_CURRENT_SOURCE_DIR}/tools/mirror_check_e2e.py
                   --wine $<TARGET_FILE:pellarin-publish>)
  set_tests_properties(mirror_check_e2e PROPERTIES LABELS e2e)
else()
  add_test(NAME mirror_check_e2e
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tools/mirror_check_e2e.py $<TARGET_FILE:pellarin-publish>)
endif()
