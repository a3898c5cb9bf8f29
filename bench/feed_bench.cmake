# Uses the loopback feed server of the tests.
target_link_libraries(feed_bench PRIVATE tv_testsupport)
