# Runs the test host (the real program with automation) under the session's X server.
add_dependencies(page_e2e_test tallyvane-gui tallyvane-test-host)
set_tests_properties(page_e2e_test PROPERTIES LABELS e2e TIMEOUT 180)
