# Download engine timings against a loopback nginx (bench/run-download.sh).
if(WIN32)
  add_executable(engine_bench engine/DownloadBench.cpp)
  target_link_libraries(engine_bench PRIVATE pellarin_engine psapi)
endif()
# The release switch: many files and one large file against plain moves (bench/run-switch.sh).
if(WIN32)
  add_executable(switch_bench engine/SwitchBench.cpp)
  target_link_libraries(switch_bench PRIVATE pellarin_core)
endif()
