# Shares the one API-key item of the session's keyring with the other tests
# that hold this lock: never run at the same time as them.
set_tests_properties(settings_commands_test PROPERTIES RESOURCE_LOCK tallyvane_api_key_item)
