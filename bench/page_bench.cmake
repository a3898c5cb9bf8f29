# The page benchmark hosts the page as served (the page files with the
# bundled main.js) in a WebKitGTK web view.
target_compile_definitions(page_bench PRIVATE TALLYVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TALLYVANE_PAGE_SERVED_DIR="${TALLYVANE_PAGE_SERVED_DIR}")
if(TARGET PkgConfig::GTK)
  target_link_libraries(page_bench PRIVATE PkgConfig::GTK)
  add_dependencies(page_bench tv_page_bundle)
else()
  target_compile_definitions(page_bench PRIVATE TALLYVANE_PAGE_BENCH_NO_GUI)
endif()
