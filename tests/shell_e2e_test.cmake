# Runs the real program and the test host under the test session's X server.
if(TARGET tallyvane-gui AND TARGET tallyvane-test-host)
  add_dependencies(shell_e2e_test tallyvane-gui tallyvane-test-host)
endif()
set_tests_properties(shell_e2e_test PROPERTIES LABELS e2e TIMEOUT 180)
