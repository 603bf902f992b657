#!/usr/bin/env python3
"""Writes the tests a build's ctest lists as a CTestTestfile.cmake of their own:

    ctest --test-dir BUILD --show-only=json-v1 -L LABEL | ctest-file.py OUT_DIR

Another ctest (another release's, in a root) then runs the same commands
with the same pass conditions from OUT_DIR, and writes its logs there
instead of into BUILD, which may be read-only or in use by a ctest of its
own. The generated file holds only add_test and set_tests_properties, which
every ctest reads alike, and none of the build's own test discovery.
"""
import json
import os
import sys


def bracket(text):
    """text as a CMake bracket argument, whatever brackets it holds."""
    level = 0
    # A closing "]" at the end of the text would meet the bracket's own.
    while "]" + "=" * level + "]" in text + "]":
        level += 1
    return "[" + "=" * level + "[" + text + "]" + "=" * level + "]"


def property_value(value):
    return ";".join(value) if isinstance(value, list) else str(value)


def test_lines(test):
    name = bracket(test["name"])
    lines = ["add_test(%s %s)" % (name, " ".join(bracket(a) for a in test["command"]))]
    properties = ["%s %s" % (p["name"], bracket(property_value(p["value"])))
                  for p in test.get("properties", [])]
    if properties:
        lines.append("set_tests_properties(%s PROPERTIES %s)" % (name, " ".join(properties)))
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: ctest --show-only=json-v1 ... | ctest-file.py OUT_DIR")
    tests = json.load(sys.stdin)["tests"]
    # A test ctest could not make (a missing executable) has no command: it
    # fails here rather than vanish from the other run.
    missing = [t["name"] for t in tests if not t.get("command")]
    if missing:
        sys.exit("ctest-file.py: no command for: " + ", ".join(missing))
    os.makedirs(sys.argv[1], exist_ok=True)
    with open(os.path.join(sys.argv[1], "CTestTestfile.cmake"), "w") as out:
        for test in tests:
            out.write("\n".join(test_lines(test)) + "\n")


if __name__ == "__main__":
    main()
