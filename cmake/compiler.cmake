# The options of the two builds.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)

add_compile_options(-Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wformat=2 -Wno-missing-field-initializers
                    -Werror)
# An index outside a std::span or std::array stops the program instead of reading on.
add_compile_definitions(_GLIBCXX_ASSERTIONS)

if(WIN32)
    set(KV_BUILD win32)
    # The declarations of Windows 7; whatever Windows XP lacks is looked up at run time.
    add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
    add_compile_options(-O2 -fno-strict-aliasing)
    add_link_options(-static -Wl,--dynamicbase,--nxcompat,--no-insert-timestamp)
else()
    set(KV_BUILD native)
    add_compile_options(-O1 -gline-tables-only -fno-omit-frame-pointer -fno-strict-aliasing
                        -fsanitize=address,undefined -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()

if(KV_FUZZ)
    # Only the library's own code guides the fuzzer: the simulator's branches would draw it away, and slow it.
    set(in_library "$<PATH:IS_PREFIX,${PROJECT_SOURCE_DIR}/src,$<TARGET_PROPERTY:SOURCE_DIR>>")
    add_compile_options("$<${in_library}:-fsanitize=fuzzer-no-link>")
    set(unguided "-fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/tests/fuzz/unguided.txt")
    add_compile_options("$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,kv_common>:${unguided}>")
endif()
