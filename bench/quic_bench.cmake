# The QUIC benchmarks run the client against our loopback test server.
if(TARGET tv_testsupport)
  target_link_libraries(quic_bench PRIVATE tv_testsupport)
endif()
