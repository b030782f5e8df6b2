#!/usr/bin/env bash
# Usage: with_key_test.sh KEY_PROBE.exe
# The promises of ./dev with-key that hold without the library. Each run starts a Wine prefix, so each checks several.
set -euo pipefail

with_key=$(realpath "$(dirname "$0")/../../scripts/with-key")
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/my folder"
cd "$work/my folder"
unset DISPLAY

# expect WHAT ACTUAL PATTERN
expect() {
    # shellcheck disable=SC2053 # it is a pattern
    [[ $2 == $3 ]] && return
    printf '%s:\n%s\nexpected:\n%s\n' "$1" "$2" "$3" >&2
    exit 1
}

# run ARGS...: leaves the streams in ./out and ./err, and the exit code in $code.
run() {
    code=0
    "$with_key" "$@" >out 2>err || code=$?
}

for wrong in '--keys 33 -- x' '--cos 0x0203 -- x' '--button maybe -- x' '--colour red -- x' '--pin' '--' 'x'; do
    # shellcheck disable=SC2086 # several words
    run $wrong
    expect "refusing $wrong" "$code $(<err)" '2 *Usage:*'
done

run --keys 0 -- "$probe" echo 42 'two words' '' 'a"b' --keys <<<'some input'
expect "exit code" "$code" 42
expect "arguments, folder and input" "$(<out)" $'\\[two words]\\[]\\[a"b]\\[--keys]\nZ:*\\\\my folder\nsome input'
expect "standard error" "$(<err)" complaint

version=8033000004BD020201 select=00A40000021000 write=80D6010002CAFE read=80B0010002
run --keys 2 --cos 0x0202 --state 'my state' --trace trace -- "$probe" send $version $select $write
expect "two keys of that version" "$(<out)" $'BD0202029000;9000;9000;\nBD0202029000;9000;9000;'
run --keys 3 --state 'my state' --trace trace -- "$probe" send $select $read
expect "two kept keys and a new one" "$(<out)" $'9000;CAFE9000;\n9000;CAFE9000;\n9000;[!C]*9000;'
expect "trace" "$(xargs <trace)" "$version $select $write $version $select $write $select $read $select $read $select $read"

echo rubbish >'my state/key1'
run --state 'my state' -- "$probe" echo 0 </dev/null
expect "a spoilt state is refused, and kept" "$code $(<out)$(<'my state/key1')" '1 rubbish'

# Every process of a run inherits the mark.
KV_TEST_MARK=$work run -- "$probe" leave
expect "exit code beside a program that stays" "$code" 0
expect "processes left running" "$(grep -lsF "KV_TEST_MARK=$work" /proc/[0-9]*/environ || true)" ''
