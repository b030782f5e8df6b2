#!/usr/bin/env python3
"""Compiles the profile into C++: compile_profile.py PROFILE.toml OUTPUT_FOLDER [SETTING=VALUE...]

Writes profile_blob.cpp, which defines ProfileBlob, and profile_keys.h, which names its keys.
"""
import pathlib
import re
import string
import struct
import sys
import tomllib

BYTES, TEXT = 0, 1
NUMBER_FORMATS = {2: "<B", 3: "<H", 4: "<I"}
COLUMNS = {"zh_hans": 1, "en": 0, "zh_hant": 2}
KEY_BITS = 0x7F0FFF


def records(table):
    """Yields the name and the table of each record, however it is grouped."""
    for name, item in table.items():
        if "key" in item:
            yield name, item
        else:
            yield from records(item)


def encode_text(record, keys):
    value = b""
    for language, column in COLUMNS.items():
        text = record["text"] if "text" in record else record[language]
        for placeholder in re.findall(r"\$\((0x[0-9A-Fa-f]+)\)", text):
            if int(placeholder, 16) not in keys:
                raise ValueError(f"no record has the key {placeholder}")
        encoded = text.encode() + b"\0"
        value += struct.pack("<BI", column, len(encoded)) + encoded
    return value


def encode(record, keys, settings):
    key = record["key"]
    if key & ~KEY_BITS or keys.count(key) > 1:
        raise ValueError(f"the key {key:#08x} is malformed or used twice")
    kind = key >> 16 & 0xF
    if kind == BYTES:
        value = string.Template(record["bytes"]).substitute(settings).encode()
    elif kind == TEXT:
        value = encode_text(record, keys)
    else:
        value = struct.pack(NUMBER_FORMATS[kind], record["value"])
    return struct.pack("<II", key, len(value)) + value


def write_if_changed(path, text):
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def main(profile, output, *assignments):
    settings = dict(assignment.split("=", 1) for assignment in assignments)
    with open(profile, "rb") as file:
        named = list(records(tomllib.load(file)))
    keys = [record["key"] for _, record in named]

    rows, constants = "", ""
    for name, record in named:
        try:
            rows += f"    {', '.join(map(str, encode(record, keys, settings)))},\n"
        except (KeyError, ValueError, struct.error) as error:
            sys.exit(f"{profile}: {name}: {type(error).__name__}: {error}")
        constants += f"inline constexpr u32 k{name.title().replace('_', '')} = {record['key']:#08x};\n"

    notice = "// Made by the build from profile.toml.\n"
    folder = pathlib.Path(output)
    folder.mkdir(parents=True, exist_ok=True)
    write_if_changed(
        folder / "profile_keys.h",
        f'{notice}#pragma once\n\n#include "common/types.h"\n\nnamespace ProfileKey {{\n{constants}}}\n',
    )
    write_if_changed(
        folder / "profile_blob.cpp",
        f'{notice}#include "config/profile_blob.h"\n\nstatic constexpr u8 kBytes[] = {{\n{rows}}};\n\n'
        "constinit const ByteSpan ProfileBlob = kBytes;\n",
    )


if __name__ == "__main__":
    main(*sys.argv[1:])
