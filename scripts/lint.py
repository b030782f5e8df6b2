#!/usr/bin/env python3
"""Checks the order of the layers, the format and static analysis: lint.py [PATH...]. ./dev lint prepares and runs it."""
import concurrent.futures
import functools
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
PASSED = pathlib.Path(os.environ["KV_CACHE_DIR"]) / "tidy-passed"

# A folder may include itself and those of a lower rank. The UI server stands on the records of ui.
RANKS = {"common": 0, "config": 1, "device": 2, "ui": 3, "token": 4, "slot": 5, "skf": 6, "csp": 6, "custom": 7}
UI_SERVER_USES = {"common", "config", "ui", "uiserver"}
# These reach a key only through the in-process Slot list.
FRONT_DOORS, BELOW_SLOT = {"skf", "csp"}, {"device", "token"}
PORTABLE = {"config", "token", "slot", "skf"}
WINDOWS_HEADERS = {"windows.h", "common/os/win32.h"}


def run(*command, cwd=ROOT):
    return subprocess.run(command, cwd=cwd, text=True, errors="replace", stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=False)


def findings(*command):
    result = run(*command)
    return [result.stdout.strip()] if result.returncode else []


def may_include(path, header):
    top, layer = path.split("/")[:2]
    used = header.split("/")[0]
    if top == "sim":  # the witness shares no code with the library
        return used not in {*RANKS, "uiserver", "kvtoken", "src", "tests"}
    if used in {"sim", "tests", "src", ".."} or header == "development_issuer.h":
        return False
    if header in WINDOWS_HEADERS and layer in PORTABLE:
        return False
    if used not in RANKS and used != "uiserver" or used == layer:
        return True
    if layer == "uiserver":
        return used in UI_SERVER_USES
    if layer in FRONT_DOORS and used in BELOW_SLOT:
        return False
    return used in RANKS and RANKS[used] < RANKS.get(layer, 0)


def check_layers(sources):
    return [
        f"{path}: may not include {header}"
        for path in sources
        if path.startswith(("src/", "sim/", "include/"))
        for header in re.findall(r'^#include [<"](.+)[>"]', (ROOT / path).read_text(), re.M)
        if not may_include(path, header)
    ]


@functools.cache
def mingw_flags():
    """Lets clang read the Windows build as its compiler does, but for GCC's own intrinsic headers."""
    search = run("i686-w64-mingw32-g++-posix", "-E", "-v", "-xc++", os.devnull).stdout
    folders = re.findall(r"^ (/\S+/c\+\+\S*)$", search, re.M)
    return ["--target=i686-w64-mingw32", "-nostdinc++", *(f"-isystem{folder}" for folder in folders)]


def compile_flags():
    """The flags of each source: those of the native build where it has the file, else of the Windows build."""
    flags = {}
    for build in ("win32", "native"):
        for entry in json.loads((ROOT / "build" / build / "compile_commands.json").read_text()):
            words = shlex.split(entry["command"])
            kept = [word for before, word in zip(words, words[1:])
                    if before == "-isystem" or word.startswith(("-D", "-I", "-isystem", "-std="))]
            flags[os.path.relpath(entry["file"], ROOT)] = kept + (mingw_flags() if build == "win32" else [])
    return flags


def analyse(path, flags):
    """Runs clang-tidy, unless the same text has passed the same checks before."""
    text = run("clang++", "-E", "-P", *flags, path).stdout + (ROOT / path).read_text()
    digest = hashlib.sha256((text.replace(str(ROOT), "") + (ROOT / ".clang-tidy").read_text()).encode())
    stamp = PASSED / digest.hexdigest()
    if stamp.exists():
        return []
    found = findings("clang-tidy", "--quiet", path, "--", *flags)
    if not found:
        stamp.touch()
    return found


def check_analysis(sources):
    PASSED.mkdir(exist_ok=True)
    flags = compile_flags()
    chosen = [path for path in sources if path.startswith(("src/", "sim/")) and path.endswith(".cpp")]
    unbuilt = [f"{path}: no target builds it" for path in chosen if path not in flags]
    workers = int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", os.cpu_count()))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        results = pool.map(lambda path: analyse(path, flags[path]), [path for path in chosen if path in flags])
    return unbuilt + [finding for result in results for finding in result]


def main(paths):
    listed = run("git", "ls-files", "--cached", "--others", "--exclude-standard", "--",
                 *map(os.path.abspath, paths)).stdout.splitlines()
    files = [path for path in listed if (ROOT / path).is_file()]
    sources = [path for path in files if path.endswith((".h", ".c", ".cpp"))]
    scripts = [path for path in files
               if path.endswith(".sh") or (ROOT / path).read_bytes().startswith(b"#!/usr/bin/env bash")]
    if not files:
        sys.exit("lint: no such files")

    found = check_layers(sources)
    if sources:
        found += findings("clang-format", "--dry-run", "--Werror", "--ferror-limit=1", *sources)
    if scripts:
        found += findings("shellcheck", "--exclude=SC1091,SC2034", *scripts)
    found += check_analysis(sources)
    print(*found, f"lint: {len(sources) + len(scripts)} files checked, {len(found)} findings", sep="\n")
    sys.exit(bool(found))


if __name__ == "__main__":
    main(sys.argv[1:])
