# The whole program under Wine and Xvfb: a stand-in platform, start-up's texts, and the
# end-to-end driver that starts Pellarin.exe in scratch installations against a loopback
# HTTP server.
add_executable(Tarsuvio WIN32 support/tarsuvio/Tarsuvio.cpp)
set_target_properties(Tarsuvio PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/support)

add_executable(app_tests app/StartupTest.cpp app/ResourcesTest.cpp)
target_link_libraries(app_tests PRIVATE pellarin_app pellarin_test_support pellarin_test_main)
add_dependencies(app_tests Pellarin)  # the resources are read from the built program
pellarin_add_suite(app_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
if(PELLARIN_SHIPPED_BUILD)
  # The build that runs the tests is not the shipped one: check the shipped program's
  # resources too (Wine sees the host's root as drive Z:).
  set_tests_properties(app_tests PROPERTIES
    ENVIRONMENT "PELLARIN_SHIPPED_PROGRAM=Z:${PELLARIN_SHIPPED_BUILD}/Pellarin.exe")
endif()

# The program as a keyed build makes it, trusting the two test keys (support/keys): built from
# the product's own objects and placed alone as tests/keyed/Pellarin.exe, so the default
# build stays keyless.
add_executable(PellarinKeyed WIN32 ${PROJECT_SOURCE_DIR}/src/app/UpdateApp.cpp)
target_link_libraries(PellarinKeyed PRIVATE pellarin_resources pellarin_app pellarin_test_update_keys)
set_target_properties(PellarinKeyed PROPERTIES OUTPUT_NAME Pellarin
                                               RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/keyed)

# End to end: each group is one driver run on one display, its scenarios one after another.
foreach(group update dialog close signed failover servers before_blocks stage)
  add_test(NAME app_e2e_${group}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --host python3 ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e.py
            --build ${CMAKE_BINARY_DIR} ${group})
  set_tests_properties(app_e2e_${group} PROPERTIES TIMEOUT 300 LABELS e2e)
endforeach()
# The cafe's cache: names of the run's own (a hosts file and resolver bound over the machine's in
# a private mount namespace, around the whole Wine run) and a network namespace of its own (nginx
# on port 80 of loopback addresses, an address that never answers).
add_test(NAME app_e2e_cache
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/support/private_names.py --net --
          ${CMAKE_CROSSCOMPILING_EMULATOR} --host python3 ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e.py
          --build ${CMAKE_BINARY_DIR} cache)
set_tests_properties(app_e2e_cache PROPERTIES TIMEOUT 300 LABELS e2e)
# The close group repeats a whole update start 25 times; the stage group starts an update of
# 420 files fourteen times.
set_tests_properties(app_e2e_close app_e2e_stage PROPERTIES TIMEOUT 600)
add_custom_target(app_e2e_programs DEPENDS Pellarin PellarinKeyed Tarsuvio pellarin-publish)
