#!/usr/bin/env python3
"""The sources of the program the fuzz targets reach, found from their includes.

From every `*_fuzz.cpp` the quoted includes are followed through `src/`; a header brings the
sources of its class: the `.cpp` of the same name, every `.cpp` of its folder that includes it
first, and every `.cpp` of its folder named after it (`<name>_*.cpp`) that includes it (a class
split over several files). Those sources are followed in turn. The fuzz build
compiles exactly these into one static library (with the headers reached, for Qt's code generator),
so the linker takes what a target calls.
Prints two comma-separated lines for CMake: the sources, then every file read (the build configures
again when one of them changes).
Usage: derive_sources.py <fuzz folder> <src folder>
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def includes(path):
    return INCLUDE.findall(read(path))


def class_of(stem):
    """The class a header is named after: quic_call_signaling_service -> QuicCallSignalingService."""
    return "".join(word[:1].upper() + word[1:] for word in stem.split("_"))


def defines_members_of(text, cls):
    """Whether a source defines a member of `cls`: a line that starts, unindented, with a
    definition of `cls::name(` (a call inside a function body is indented)."""
    pattern = r"^(?:[A-Za-z_][^;{}()=]*?[\s*&>])?" + re.escape(cls) + r"::~?[A-Za-z_]\w*\s*\("
    return re.search(pattern, text, re.M) is not None


def main(fuzz, src):
    fuzz = os.path.abspath(fuzz)
    src = os.path.abspath(src)
    # The files of a class split over several: each .cpp whose first include is a header of its
    # own folder belongs to that header.
    parts = {}
    for base, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(".cpp"):
                continue
            path = os.path.join(base, name)
            text = read(path)
            found = INCLUDE.findall(text)
            if found:
                header = os.path.normpath(os.path.join(src, found[0]))
                if os.path.dirname(header) == base:
                    parts.setdefault(header, []).append(path)
            # A part named after its class (api_service_retry.cpp of api_service.h), or one that
            # defines members of the class a header of its folder is named after
            # (message_encryption_decrypt.cpp of message_encryption_service.h): the includes
            # are sorted, so the class's header need not come first.
            for included in found[1:]:
                header = os.path.normpath(os.path.join(src, included))
                stem = os.path.basename(header)[:-2] if header.endswith(".h") else None
                if not stem or os.path.dirname(header) != base:
                    continue
                if name.startswith(stem + "_") or defines_members_of(text, class_of(stem)):
                    parts.setdefault(header, []).append(path)

    targets = sorted(os.path.join(fuzz, n) for n in os.listdir(fuzz) if n.endswith("_fuzz.cpp"))
    seen = set()
    sources = set()
    work = list(targets)
    while work:
        path = work.pop()
        if path in seen:
            continue
        seen.add(path)
        for name in includes(path):
            for candidate in (os.path.join(src, name), os.path.join(os.path.dirname(path), name)):
                candidate = os.path.normpath(candidate)
                if os.path.isfile(candidate):
                    work.append(candidate)
                    break
        if path.startswith(src + os.sep):
            # Headers too: the code generator of Qt's meta objects reads only the target's files,
            # and a class with signals may live in a header alone.
            sources.add(path)
            if path.endswith(".h"):
                own = path[:-2] + ".cpp"
                work += ([own] if os.path.isfile(own) else []) + parts.get(path, [])
    print(",".join(sorted(sources)))
    print(",".join(sorted(seen)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
