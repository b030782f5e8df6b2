# shellcheck shell=bash
# Wine: natively, or under qemu-i386 where the host cannot run 32-bit programs.
#
# One prefix is made and kept in the cache. Each run works in a clone of it with a wineserver of its own, so runs
# share no named objects, can go on side by side, and leave nothing behind.

WINE_LIB=/usr/lib/wine
WINESERVER=$WINE_LIB/wineserver64
EMULATOR=emulator-1
PREFIX_TEMPLATE=wine-prefix-3

export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}

# Wine reads file names in the locale's character set.
[[ $(locale charmap 2>/dev/null) == UTF-8 ]] || export LC_ALL=C.UTF-8

need_wine() {
    need_packages "${WINE_PACKAGES[@]}"
    if [[ ${KV_EMULATE:-} == 1 ]] || ! /usr/lib/i386-linux-gnu/ld-linux.so.2 --version &>/dev/null; then
        cached "$EMULATOR" "setting up qemu-i386 to run Wine" build_emulator
        export KV_EMULATED=1
        WINE=(env WINELOADERNOEXEC=1 "$KV_CACHE_DIR/$EMULATOR/qemu-i386" "$KV_CACHE_DIR/$EMULATOR/lib/wine/wine")
    else
        unset KV_EMULATED
        WINE=("$WINE_LIB/wine")
    fi
    cached "$PREFIX_TEMPLATE" "making the Wine prefix" build_prefix
}

# A copy of Wine's loader in a tree of links, where the preloader through which it starts every child is qemu.
build_emulator() {
    fetch_backport qemu-user # Debian 12's own needs 45 s to start each Wine process
    cp unpacked/usr/bin/qemu-i386 "$1"
    mkdir -p "$1/lib/wine"
    cp "$WINE_LIB/wine" "$1/lib/wine/wine"
    ln -s /usr/share "$1/share"
    ln -s /usr/lib/i386-linux-gnu "$1/lib/i386-linux-gnu"
    ln -s "$WINESERVER" "$1/lib/wine/wineserver"
    printf '#!/bin/sh\nexec "%s" "$@"\n' "$1/qemu-i386" >"$1/lib/wine/wine-preloader"
    chmod +x "$1/lib/wine/wine-preloader"
}

build_prefix() {
    export WINEPREFIX=$1/prefix WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" LC_ALL=C.UTF-8
    unset DISPLAY
    "${WINE[@]}" wineboot --init
    # Wine has no private namespaces, so the prefix is a Windows XP, whose object names are global.
    "${WINE[@]}" winecfg -v winxp
    "${WINE[@]}" regedit /S "$ROOT/scripts/lib/prefix.reg"
    "$WINESERVER" -w
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts" # the symbols on window frames
    echo disable >"$WINEPREFIX/.update-timestamp"
}

# Makes this run's prefix, in the scratch folder $RUN_DIR. Everything is ended and removed when the script exits.
clone_prefix() {
    local template=$KV_CACHE_DIR/$PREFIX_TEMPLATE/prefix
    RUN_DIR=$(mktemp -d "$KV_CACHE_DIR/run.XXXXXX")
    export WINEPREFIX=$RUN_DIR/prefix
    trap end_run EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    # Hard links, but for the registry, which Wine rewrites in place.
    cp -al "$template" "$WINEPREFIX"
    cp --remove-destination "$template"/*.reg "$WINEPREFIX"
}

end_run() {
    "$WINESERVER" -k &>/dev/null || true
    "$WINESERVER" -w &>/dev/null || true
    if [[ -n ${XVFB_PID:-} ]]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" || true
    fi
    rm -rf "$RUN_DIR"
}

# Gives this run a display that nobody sees.
start_hidden_display() {
    local number
    mkfifo "$RUN_DIR/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$RUN_DIR/display" &>/dev/null </dev/null &
    XVFB_PID=$!
    read -r number <"$RUN_DIR/display" || die "failed: starting Xvfb"
    export DISPLAY=:$number
    # Without a window manager, closing a managed window takes two seconds.
    printf '\n[Software\\\\Wine\\\\X11 Driver]\n"Managed"="N"\n' >>"$WINEPREFIX/user.reg"
}

# Starts the prefix with whatever has been built of the library, the UI server and the stand-in DLLs installed.
boot_prefix() {
    local build=$ROOT/build/win32 drive=$WINEPREFIX/drive_c file
    STAND_INS=
    for file in "$build"/sim/*.dll; do
        [[ -e $file ]] || continue
        install_file "$file" "$drive/windows/system32"
        STAND_INS+=${STAND_INS:+,}$(basename "$file" .dll)
    done
    install_file "$build/bin/kvtoken.dll" "$drive/windows/system32"
    install_file "$build/bin/TAVRO_MidwareUI_QNL_TQ.exe" "$drive/Program Files/TAVRO_QNL_67_03"

    # Wine's own processes must start without the stand-ins, and must not hold on to the caller's streams.
    "$WINESERVER" -p &>/dev/null </dev/null
    "${WINE[@]}" regedit /S "$ROOT/packaging/kvtoken.reg" &>/dev/null </dev/null || die "failed: starting Wine"
}

install_file() {
    [[ -e $1 ]] || return 0
    mkdir -p "$2"
    cp --remove-destination "$1" "$2"
}

# run_program PROGRAM.exe ARGS...: runs it in the booted prefix, with the stand-ins in place of Wine's own DLLs.
run_program() {
    # In the background, so that a signal to this script is handled at once.
    WINEDLLOVERRIDES=${STAND_INS:+$STAND_INS=n} "${WINE[@]}" "$@" <&0 &
    wait $!
}
