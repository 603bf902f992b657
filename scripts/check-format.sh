#!/bin/sh
# Checks that C++ files keep the layout .clang-format gives them:
#   scripts/check-format.sh            every tracked .cpp and .hpp file
#   scripts/check-format.sh FILE...    those files
# Names each file clang-format would change, with its first complaints,
# and exits 1 if there is one. `clang-format -i FILE` lays a file out.
# CLANG_FORMAT names the program (default: clang-format on the PATH);
# Debian 12's (14) and Debian 13's (19) agree on this tree.
set -eu
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
    echo "check-format.sh: $clang_format not found (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
if [ $# -eq 0 ]; then
    set -- $(git ls-files '*.cpp' '*.hpp')
fi
status=0
for file in "$@"; do
    if ! complaints=$("$clang_format" --style=file --dry-run --Werror "$file" 2>&1); then
        echo "$file: not laid out as .clang-format says (clang-format -i $file):"
        printf '%s\n' "$complaints" | head -n 12
        status=1
    fi
done
exit "$status"
