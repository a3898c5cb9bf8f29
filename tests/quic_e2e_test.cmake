# Runs the test host (the real program) under the test session's X server.
if(TARGET tallyvane-test-host)
  add_dependencies(quic_e2e_test tallyvane-test-host)
endif()
set_tests_properties(quic_e2e_test PROPERTIES LABELS e2e TIMEOUT 180)
