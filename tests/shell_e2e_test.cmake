# Runs the real program and the test host under the test session's X server.
add_dependencies(shell_e2e_test tallyvane-gui tallyvane-test-host)
set_tests_properties(shell_e2e_test PROPERTIES LABELS e2e TIMEOUT 180)
