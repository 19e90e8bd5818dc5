# The HTTP download against the test's own fault server and an nginx of its own, and content
# objects through a LAN cache (the fault server playing the cache).
add_executable(net_tests net/HttpDownloaderTest.cpp net/TransferFaultTest.cpp net/CacheDownloadTest.cpp)
target_link_libraries(net_tests PRIVATE pellarin_engine pellarin_test_support pellarin_test_main ws2_32)
pellarin_add_suite(net_tests NGINX)
