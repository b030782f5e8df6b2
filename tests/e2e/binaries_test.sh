#!/usr/bin/env bash
# Checks the exports of the DLL, and that it and the UI server import nothing that Windows XP lacks.
# binaries_test.sh COMPILER OBJDUMP DLL SERVER
set -euo pipefail
compiler=$1 objdump=$2 dll=$3 server=$4

fail() {
    echo "$*" >&2
    exit 1
}

exports=$("$objdump" -p "$dll" | sed -n '/Ordinal\/Name Pointer/,/^$/s/^\t\[ *[0-9]*\] //p')
expect_exports() { [[ $(grep -cE "^$1\$" <<<"$exports") == "$2" ]] || fail "not $2 exports like $1 among: $exports"; }
expect_exports 'CP[A-Za-z]+' 23
expect_exports 'X_CP[A-Za-z]+' 23
expect_exports 'SKF_[A-Za-z0-9]+' 83
expect_exports SlotGetFunctionList 1
expect_exports '.*' 130

# The platform's headers know when each function came, and declare only the older ones to a program for XP.
declared_for_xp() {
    {
        printf '#include <%s.h>\n' windows aclapi cfgmgr32 commctrl hidsdi powrprof setupapi shlobj tlhelp32 wtsapi32
        printf 'typedef char uses[sizeof(&%s) * 0 + 1];\n' "$@"
    } | "$compiler" -x c -fsyntax-only -D_WIN32_WINNT=0x0501 -DNTDDI_VERSION=0x05010300 -
}
! declared_for_xp GetTickCount64 2>/dev/null || fail "the headers do not tell XP from Vista"

imports=$("$objdump" -p "$dll" "$server" |
    awk '/DLL Name:/ { dll = tolower($3) } /^\t[0-9a-f]+\t +[0-9]+ / { print dll, $3 }')
mapfile -t functions < <(awk '$1 != "msvcrt.dll" { print $2 }' <<<"$imports")
((${#functions[@]} > 100)) || fail "the imports were not found"
declared_for_xp "${functions[@]}" || fail "Windows XP lacks these imports"
# Its C library has no checked or per-locale variants.
! grep -E '^(msvcrt.dll .*_[sl]$|api-ms-|ucrt|bcrypt|lib)' <<<"$imports" || fail "Windows XP lacks these imports"
