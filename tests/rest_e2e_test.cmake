# Runs the test host (the real program with automation) under the session's
# X server. Its settings saves reach the session's one API-key item.
add_dependencies(rest_e2e_test tallyvane-gui tallyvane-test-host)
set_tests_properties(rest_e2e_test PROPERTIES LABELS e2e TIMEOUT 180 RESOURCE_LOCK tallyvane_api_key_item)
