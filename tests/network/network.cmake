# The response guard tests compress the bodies their server sends.
if(TARGET network_tests)
  find_package(ZLIB REQUIRED)
  target_link_libraries(network_tests PRIVATE ZLIB::ZLIB)
endif()
