# How libraries and test programs are declared. WINDOWS_SOURCES and WINDOWS_LINKS are left out of the native build.

add_custom_target(product)      # what ships: the DLL and the UI server
add_custom_target(installation) # what a Wine run installs: the product and the stand-in DLLs
add_custom_target(generated)    # the headers that the build writes, which static analysis needs
add_dependencies(installation product)

function(kv_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;WINDOWS_SOURCES;LINKS;WINDOWS_LINKS")
    add_library(${name} STATIC ${arg_SOURCES})
    target_link_libraries(${name} PUBLIC ${arg_LINKS})
    if(WIN32)
        target_sources(${name} PRIVATE ${arg_WINDOWS_SOURCES})
        target_link_libraries(${name} PUBLIC ${arg_WINDOWS_LINKS})
    endif()
endfunction()

# The GoogleTest program NAME_test, which ctest runs as native.NAME and win32.NAME.
# DEPENDS names targets that it needs at run time, such as `installation`.
function(kv_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOWS_ONLY;NATIVE_ONLY" ""
                          "SOURCES;WINDOWS_SOURCES;LINKS;WINDOWS_LINKS;DEPENDS")
    if((arg_WINDOWS_ONLY AND NOT WIN32) OR (arg_NATIVE_ONLY AND WIN32))
        return()
    endif()
    set(target ${name}_test)
    add_executable(${target} ${arg_SOURCES})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
    target_compile_options(${target} PRIVATE -O0) # tests cost their compile time, not their run time
    target_link_libraries(${target} PRIVATE ${arg_LINKS} kv_googletest)
    if(WIN32)
        target_sources(${target} PRIVATE ${arg_WINDOWS_SOURCES})
        target_link_libraries(${target} PRIVATE ${arg_WINDOWS_LINKS})
    endif()
    if(arg_DEPENDS)
        add_dependencies(${target} ${arg_DEPENDS})
    endif()
    add_test(NAME ${KV_BUILD}.${name} COMMAND ${target})
    set_tests_properties(${KV_BUILD}.${name} PROPERTIES TIMEOUT 900)
endfunction()
