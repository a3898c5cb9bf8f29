# Shares the one API-key item of the session's keyring with the other tests
# that hold this lock: never run at the same time as them.
set_tests_properties(settings_test PROPERTIES RESOURCE_LOCK tallyvane_api_key_item)
# GCC 12 reports a false -Wmaybe-uninitialized inside std::variant when a
# json::Value array is copied in this test at -O2.
target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
