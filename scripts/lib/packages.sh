# shellcheck shell=bash
# Debian's packages: those that are installed, and those that are only unpacked into the cache.

BUILD_PACKAGES=(g++-mingw-w64-i686-posix cmake ninja-build ccache make perl dpkg-dev openssl python3 ca-certificates
    googletest python3-cryptography-vectors)
NATIVE_PACKAGES=(clang libclang-rt-14-dev llvm-14 libssl-dev)
LINT_PACKAGES=(clang-format clang-tidy shellcheck git)
WINE_PACKAGES=(wine wine32:i386 wine64 xvfb xauth fonts-wine fonts-wqy-microhei)

as_root() {
    if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

need_packages() {
    local installed
    installed=$(dpkg-query -W -f '${db:Status-Status}\n' "$@" 2>/dev/null | grep -cx installed || true)
    ((installed < $#)) || return 0
    # Ask for the password now, while the prompt can be seen.
    ((EUID == 0)) || sudo -v
    locked packages quiet_step "installing $*" install_packages "$@"
}

install_packages() {
    if [[ $* == *:i386* ]]; then as_root dpkg --add-architecture i386; fi
    # A broken third-party source must not stop us; the install says so if one of Debian's own is missing.
    as_root apt-get update || true
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$@"
}

# Prints "URI SUITE" for each of Debian's own archives that this machine is set up to use.
debian_archives() {
    # shellcheck disable=SC2016 # apt expands these
    apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 'Component: main' |
        grep -E ' bookworm(-security|-updates)?$' | sort -u
}

# private_apt TOOL ARGS...: apt on ./sources.list, with its state in this folder. The system's files stay as they are.
private_apt() {
    mkdir -p lists/partial archives/partial
    "$1" -o "Dir::Etc::SourceList=$PWD/sources.list" -o Dir::Etc::SourceParts=- -o "Dir::State::Lists=$PWD/lists" \
        -o "Dir::Cache=$PWD" -o "APT::Sandbox::User=$(id -un)" -o Acquire::Languages=none "${@:2}"
}

# fetch_source PACKAGE: unpacks a source package, its patches not applied, into ./source.
# A mirror may list a version whose files it lacks, so this takes the newest that it can get.
fetch_source() {
    local version
    debian_archives | sed 's/.*/deb-src & main/' >sources.list
    private_apt apt-get update
    for version in $(private_apt apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -ruV); do
        rm -f "$1"_*
        if private_apt apt-get source --download-only "$1=$version"; then
            dpkg-source --skip-patches --no-check -x "$1"_*.dsc source
            return
        fi
        warn "the source of $1 $version cannot be fetched; trying an older one"
    done
    return 1
}

# apply_patches SKIPPED: applies Debian's patches to the source in this folder, all but one.
apply_patches() {
    local name
    sed -e 's/#.*//' -e '/^\s*$/d' debian/patches/series | while read -r name _; do
        [[ $name == "$1" ]] || patch -p1 <"debian/patches/$name"
    done
}

# fetch_backport PACKAGE: unpacks a binary package of bookworm-backports into ./unpacked.
fetch_backport() {
    debian_archives | sed -n 's/\(.*\) bookworm$/deb \1 bookworm-backports main/p' >sources.list
    private_apt apt-get update
    private_apt apt-get download "$1/bookworm-backports"
    dpkg -x "$1"_*.deb unpacked
}
