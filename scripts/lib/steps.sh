# shellcheck shell=bash
# What every script shares: the folders, messages, named steps and the cache.

set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export KV_CACHE_DIR=${KV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kvtoken}
mkdir -p "$KV_CACHE_DIR"

say() { echo "dev: $*" >&2; }

# A message that is shown even from within a quiet step.
warn() { say "warning: $*"; }

die() {
    say "$*"
    exit 1
}

# attempt COMMAND...: runs a command or function to its first failure and leaves the result in $status.
# Testing it with `if` or `||` instead would switch off `set -e` inside it.
attempt() {
    set +e
    (
        set -e
        "$@"
    )
    status=$?
    set -e
}

# step TITLE COMMAND...: says what it does, and names the step if it fails.
step() {
    say "$1"
    attempt "${@:2}" >&2
    ((status == 0)) || die "failed: $1"
}

# quiet_step TITLE COMMAND...: the same, but the output is shown only on failure.
quiet_step() {
    local log
    say "$1"
    log=$(mktemp)
    attempt "${@:2}" >"$log" 2>&1 </dev/null
    if ((status == 0)); then grep '^dev: warning' "$log" >&2 || true; else tail -n 60 "$log" >&2; fi
    rm -f "$log"
    ((status == 0)) || die "failed: $1"
}

# locked NAME COMMAND...: one checkout at a time runs the commands of one name.
locked() {
    local lock
    exec {lock}>"$KV_CACHE_DIR/$1.lock"
    flock "$lock"
    "${@:2}" {lock}>&-
    exec {lock}>&-
}

# cached NAME TITLE FUNCTION: has FUNCTION fill the cache folder NAME, given as its argument, unless that was done.
# It runs in an empty scratch folder. NAME ends in a number that goes up when the recipe changes.
cached() {
    [[ -e $KV_CACHE_DIR/$1/.done ]] || locked "$1" fill_cache "$KV_CACHE_DIR/$1" "$2" "$3"
}

fill_cache() {
    local folder=$1
    [[ ! -e $folder/.done ]] || return 0
    rm -rf "$folder" "$folder.scratch"
    mkdir -p "$folder" "$folder.scratch"
    quiet_step "$2" in_folder "$folder.scratch" "$3" "$folder"
    rm -rf "$folder.scratch"
    touch "$folder/.done"
}

in_folder() {
    cd "$1"
    "${@:2}"
}
