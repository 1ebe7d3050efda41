#!/usr/bin/env python3
"""scripts/check-layers on small trees: a sound one passes, and each hole in it is found."""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

LAYERS = "low\nmid low\ntop mid low\n"
SOUND = {
    "cmake/layers.txt": LAYERS,
    "src/low/CMakeLists.txt": "trelvan_module(t_low SOURCES low.cpp)\n",
    "src/low/low.h": "#pragma once\n",
    "src/low/low.cpp": '#include "low/low.h"\n',
    "src/mid/CMakeLists.txt": "trelvan_module(t_mid SOURCES mid.cpp PUBLIC_DEPS t_low)\n",
    "src/mid/mid.h": '#pragma once\n#include "low/low.h"\n',
    "src/mid/mid.cpp": '#include "mid/mid.h"\n',
    "src/top/CMakeLists.txt": "trelvan_module(t_top SOURCES top.cpp DEPS t_mid)\n",
    "src/top/top.cpp": '#include "mid/mid.h"\n',
}

# Each case edits the sound tree and names a word the fault must carry.
CASES = [
    ("a header of the program included with <...>",
     {"src/low/low.cpp": '#include "low/low.h"\n#include <mid/mid.h>\n'}, "<mid/mid.h>"),
    ("a link written as a generator expression",
     {"src/low/CMakeLists.txt":
      "trelvan_module(t_low SOURCES low.cpp DEPS $<$<CONFIG:Debug>:t_top>)\n"}, "t_low reaches"),
    ("a link in an include()d .cmake file",
     {"src/low/CMakeLists.txt": "trelvan_module(t_low SOURCES low.cpp)\ninclude(more.cmake)\n",
      "src/low/more.cmake": "target_link_libraries(t_low PRIVATE t_mid)\n"}, "t_low reaches"),
    ("a link elsewhere in the project",
     {"cmake/extra.cmake": "target_link_libraries(t_low PRIVATE t_mid)\n"}, "t_low reaches"),
    ("a link the row allows but no file uses",
     {"src/top/CMakeLists.txt": "trelvan_module(t_top SOURCES top.cpp DEPS t_mid t_low)\n"},
     "t_top links t_low"),
    ("a row word no target reaches",
     {"cmake/layers.txt": "low\nmid low top\ntop mid low\n"}, "row of mid gives it top"),
    ("an include past the links",
     {"src/low/low.cpp": '#include "low/low.h"\n#include "mid/mid.h"\n'}, "does not link"),
]


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stderr


def main():
    failures = []
    code, err = run(SOUND)
    if code != 0:
        failures.append(f"the sound tree fails:\n{err}")
    for what, edit, word in CASES:
        code, err = run({**SOUND, **edit})
        if code == 0 or word not in err:
            failures.append(f"{what}: not found (exit {code}, expected {word!r}):\n{err}")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
