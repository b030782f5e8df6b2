# shellcheck shell=bash
# The libraries that are built from Debian's source packages. cmake/dependencies.cmake finds them in the cache.

MINGW=i686-w64-mingw32
WIN32_CXX=("$MINGW-g++-posix" -O2 -DNDEBUG -ffunction-sections)
NATIVE_CXX=(clang++ -O1 -gline-tables-only -DNDEBUG)

need_win32_libraries() {
    cached libcrypto-win32-1 "building libcrypto for Windows" build_libcrypto
    cached tinyxml-win32-1 "building TinyXML for Windows" build_tinyxml_win32
    cached googletest-win32-1 "building GoogleTest for Windows" build_googletest_win32
}

need_native_libraries() {
    cached tinyxml-native-1 "building TinyXML with sanitizers" build_tinyxml_native
    cached googletest-native-1 "building GoogleTest" build_googletest_native
}

build_libcrypto() {
    fetch_source openssl
    cd source || return
    apply_patches pic.patch # it breaks the assembler sources for Windows
    # Built for Windows XP, or it imports locks that came with Vista.
    ./Configure mingw "--cross-compile-prefix=$MINGW-" no-shared no-tests no-module no-dso no-engine no-sock \
        no-ui-console no-autoload-config no-legacy -D_WIN32_WINNT=0x0501
    make build_generated
    make -j"$(nproc)" libcrypto.a
    mkdir "$1/include"
    cp -r include/openssl "$1/include"
    cp libcrypto.a "$1"
}

# archive FILE COMPILER...: compiles the sources among the arguments into a static library.
archive() {
    "${@:2}" -c
    ar rcs "$1" ./*.o
}

build_tinyxml() {
    fetch_source tinyxml
    cd source || return
    apply_patches enforce-use-stl.patch
    archive "$1/libtinyxml.a" "${@:2}" tinyxml.cpp tinyxmlerror.cpp tinyxmlparser.cpp tinystr.cpp
    mkdir "$1/include"
    cp tinyxml.h tinystr.h "$1/include"
}

build_tinyxml_win32() { build_tinyxml "$1" "${WIN32_CXX[@]}"; }
build_tinyxml_native() { build_tinyxml "$1" "${NATIVE_CXX[@]}" -fsanitize=address,fuzzer-no-link; }

build_googletest() {
    local source=/usr/src/googletest/googletest
    archive "$1/libgoogletest.a" "${@:2}" -std=c++20 "-I$source" "-I$source/include" \
        "$source/src/gtest-all.cc" "$source/src/gtest_main.cc"
    cp -r "$source/include" "$1"
}

build_googletest_win32() { build_googletest "$1" "${WIN32_CXX[@]}"; }
build_googletest_native() { build_googletest "$1" "${NATIVE_CXX[@]}"; }
