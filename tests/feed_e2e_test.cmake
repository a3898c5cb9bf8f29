# Runs the test host (the real program) under the test session's X server.
add_dependencies(feed_e2e_test tallyvane-test-host)
set_tests_properties(feed_e2e_test PROPERTIES LABELS e2e TIMEOUT 180)
