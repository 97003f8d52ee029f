# The made-up catalogue generator: a small library that tests and
# benchmarks link, and a command-line tool. Built whether or not the
# benchmarks are, since tests use it too.
add_library(catalog_gen STATIC ${CMAKE_CURRENT_LIST_DIR}/catalog_gen.cpp)
target_include_directories(catalog_gen PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(catalog_gen PRIVATE m)

add_executable(catalog_gen_tool ${CMAKE_CURRENT_LIST_DIR}/catalog_gen_main.cpp)
target_link_libraries(catalog_gen_tool PRIVATE catalog_gen)
set_target_properties(catalog_gen_tool PROPERTIES OUTPUT_NAME catalog_gen
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
