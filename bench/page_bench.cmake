# The page benchmark hosts the page files in a WebKitGTK web view.
target_compile_definitions(page_bench PRIVATE TALLYVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(TARGET PkgConfig::GTK)
  target_link_libraries(page_bench PRIVATE PkgConfig::GTK)
else()
  target_compile_definitions(page_bench PRIVATE TALLYVANE_PAGE_BENCH_NO_GUI)
endif()
