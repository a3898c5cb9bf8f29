# Uses the loopback REST server of the tests.
target_link_libraries(rest_bench PRIVATE tv_testsupport)
