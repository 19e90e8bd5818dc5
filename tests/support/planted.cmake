# The rig itself: a suite planted to die in the middle of its tests (support/PlantedSuite.cpp),
# run by the same command as every suite. Each test passes only when the rig reports the death
# as a failure: an exit with status 0, a kill from outside by pid, a crash. No label: they run
# wherever the suites run, under emulation too.
add_executable(planted_suite support/PlantedSuite.cpp)
target_link_libraries(planted_suite PRIVATE pellarin_test_main)
pellarin_suite_command(planted_command planted_suite)
set(planted_failure "run_suite: FAILED: planted_suite")
# Each ends within a few minutes even under emulation; a rig that hangs on a death fails.
set(planted_timeout 900)

# Under Wine, the Wine process itself now and then dies of a segmentation fault while the
# program exits in the middle of its run (seen on a loaded machine): the rig then reports that
# death, which is as much a failure. Natively the exit is always status 0.
set(planted_exit_failure "exited with 0, but it wrote no report")
if(CMAKE_CROSSCOMPILING)
  set(planted_exit_failure "(${planted_exit_failure}|ended with exit status [1-9])")
endif()
add_test(NAME rig_reports_exit_in_the_middle COMMAND ${planted_command})
set_tests_properties(rig_reports_exit_in_the_middle PROPERTIES ENVIRONMENT PELLARIN_PLANTED=exit
                     TIMEOUT ${planted_timeout}
                     PASS_REGULAR_EXPRESSION "${planted_failure}[^\n]* ${planted_exit_failure}")

add_test(NAME rig_reports_kill COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/support/kill_planted.py -- ${planted_command})
set_tests_properties(rig_reports_kill PROPERTIES TIMEOUT ${planted_timeout} PASS_REGULAR_EXPRESSION "${planted_failure}")

add_test(NAME rig_reports_crash COMMAND ${planted_command})
set_tests_properties(rig_reports_crash PROPERTIES ENVIRONMENT PELLARIN_PLANTED=crash TIMEOUT ${planted_timeout}
                     PASS_REGULAR_EXPRESSION "${planted_failure}")
