#!/usr/bin/env bash
# Usage: install_test.sh BUILD_FOLDER, for a build that trusts the development issuer.
set -euo pipefail

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
    echo "FAILED: $*"
    exit 1
}

if env -u KV_INSTALL_DEVELOPMENT_BUILD cmake --install "$1" --prefix "$prefix"; then fail "it was not refused"; fi
[[ -z $(ls -A "$prefix") ]] || fail "the refusal left files behind"

KV_INSTALL_DEVELOPMENT_BUILD=1 cmake --install "$1" --prefix "$prefix"
[[ -s $prefix/kvtoken.reg ]] || fail "no registry file"

for program in kvtoken.dll TAVRO_MidwareUI_QNL_TQ.exe; do
    headers=$(i686-w64-mingw32-objdump -p "$prefix/bin/$program")
    for wanted in DYNAMIC_BASE NX_COMPAT 'PE File Base Relocations'; do
        [[ $headers == *"$wanted"* ]] || fail "$program lacks $wanted"
    done
    texts=$(i686-w64-mingw32-strings -el "$prefix/bin/$program")
    [[ $texts == *VS_VERSION_INFO*OriginalFilename*"$program"* ]] || fail "$program lacks version information"
done

# Each header stands alone, for a caller in either language.
for header in "$prefix"/include/kvtoken/*.h; do
    for language in c c++; do
        i686-w64-mingw32-gcc-posix -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" -x $language \
            -include "$header" /dev/null || fail "$header is not valid $language"
    done
done
