# The QUIC benchmarks run the client against our loopback test server.
target_link_libraries(quic_bench PRIVATE tv_testsupport)
