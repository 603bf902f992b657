#!/bin/sh
# Checks a universal macOS plug-in file as Pd's loader on an Intel and an
# Apple Silicon Mac takes it:
#   - a universal file with an x86_64 and an arm64 slice, nothing else;
#   - in each slice the only export is the setup routine; every import is
#     host API (listed in the imports file) looked up in the host
#     application (flat lookup, as -undefined dynamic_lookup binds it), or a
#     name of the libSystem list bound to libSystem; libSystem is the only
#     library loaded (no libc++);
#   - the x86_64 slice loads from macOS 10.13 on, through the load command
#     dyld reads before 10.14 (LC_VERSION_MIN_MACOSX); the arm64 slice from
#     macOS 11.0 on;
#   - the arm64 slice carries a code signature whose page hashes match the
#     slice (macho_signature.py), the least Apple Silicon loads.
# Every offence is named on its own line; the exit status is 1 if any.
# Reads LLVM's Mach-O tools, llvm-lipo, llvm-objdump and llvm-nm (Debian
# 12's llvm-14 and Debian 13's llvm-19 print the same lines read here).
#
# The file comes last, so that the check's fixture cases can name theirs.
#
# usage: check_macho_plugin.sh SETUP_ROUTINE IMPORTS_FILE PLUGIN
# MACOS_SYSTEM_IMPORTS in the environment overrides the libSystem list.
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 SETUP_ROUTINE IMPORTS_FILE PLUGIN" >&2
    exit 2
fi
setup=_$1
imports=$2
plugin=$3
here=$(dirname "$0")
system_imports=${MACOS_SYSTEM_IMPORTS:-$here/macos_system_imports.txt}
x86_64_min=10.13
arm64_min=11.0

fail() {
    echo "FAIL: $plugin: $*"
    exit 1
}

# The unversioned name (Debian 13's llvm package gives some) or the newest
# versioned one (llvm-14 on Debian 12, llvm-19 on Debian 13).
llvm_tool() {  # NAME
    for v in "" $(seq -f -%g 30 -1 14); do
        if command -v "$1$v" >/dev/null 2>&1; then
            echo "$1$v"
            return 0
        fi
    done
    fail "$1 not found (install llvm-14 or llvm)"
}
lipo=$(llvm_tool llvm-lipo)
objdump=$(llvm_tool llvm-objdump)
nm=$(llvm_tool llvm-nm)

[ -f "$plugin" ] || fail "no such file"
[ -r "$imports" ] || fail "cannot read the host imports list $imports"
[ -r "$system_imports" ] || fail "cannot read the libSystem imports list $system_imports"

status=0
archs=$("$lipo" -archs "$plugin" 2>/dev/null) || fail "not a Mach-O file"
"$lipo" -info "$plugin" 2>/dev/null | grep -q '^Architectures in the fat file' ||
    { echo "FAIL: $plugin: not a universal file (slices: $archs)"; status=1; }
for want in x86_64 arm64; do
    case " $archs " in
        *" $want "*) ;;
        *) echo "FAIL: $plugin: no $want slice (slices: $archs)"; status=1 ;;
    esac
done
for arch in $archs; do
    case $arch in
        x86_64 | arm64) ;;
        *) echo "FAIL: $plugin: a $arch slice besides x86_64 and arm64"; status=1 ;;
    esac
done

# A version as one number, major * 10000 + minor * 100 + patch.
version_number() {
    echo "$1" | awk -F. '{ print $1 * 10000 + $2 * 100 + $3 }'
}

check_slice() {  # ARCH MINIMUM
    arch=$1
    minimum=$2
    headers=$("$objdump" --macho --arch="$arch" --private-headers "$plugin" 2>&1) ||
        { echo "FAIL: $plugin: $arch: llvm-objdump failed: $headers"; return 1; }
    symbols=$("$nm" -m --arch="$arch" "$plugin" 2>&1) ||
        { echo "FAIL: $plugin: $arch: llvm-nm failed: $symbols"; return 1; }
    bad=0

    # Load commands: "cmd LC_..." starts each, its fields follow one a line.
    printf '%s\n' "$headers" | awk -v p="$plugin: $arch" -v min="$(version_number "$minimum")" -v arch="$arch" '
        function number(v,  f) { split(v, f, "."); return f[1] * 10000 + f[2] * 100 + f[3] }
        $1 == "cmd" { cmd = $2; next }
        $1 == "name" && (cmd == "LC_LOAD_DYLIB" || cmd == "LC_LOAD_WEAK_DYLIB" ||
                         cmd == "LC_REEXPORT_DYLIB" || cmd == "LC_LAZY_LOAD_DYLIB") {
            if ($2 != "/usr/lib/libSystem.B.dylib") {
                printf "FAIL: %s: loads %s; only /usr/lib/libSystem.B.dylib may be loaded\n", p, $2
                bad = 1
            }
            next
        }
        cmd == "LC_VERSION_MIN_MACOSX" && $1 == "version" { oldstyle = $2; next }
        cmd == "LC_BUILD_VERSION" && $1 == "minos" { newstyle = $2; next }
        cmd == "LC_CODE_SIGNATURE" && $1 == "datasize" { signed = $2 + 0; next }
        END {
            got = oldstyle != "" ? oldstyle : newstyle
            if (got == "") {
                printf "FAIL: %s: names no minimum macOS\n", p
                bad = 1
            } else if (number(got) > min) {
                printf "FAIL: %s: slice needs macOS %s, later than %d.%d\n", p, got, int(min / 10000), int(min / 100) % 100
                bad = 1
            }
            # dyld before 10.14 reads only the old command.
            if (min < 101400 && oldstyle == "") {
                printf "FAIL: %s: no LC_VERSION_MIN_MACOSX, which dyld before macOS 10.14 needs\n", p
                bad = 1
            }
            if (arch == "arm64" && !signed) {
                printf "FAIL: %s: carries no code signature, which Apple Silicon needs\n", p
                bad = 1
            }
            exit bad
        }' || bad=1

    # llvm-nm -m: "(undefined) external NAME (dynamically looked up)" for a
    # flat lookup, "(from LIB)" for a two-level binding; a defined external
    # is exported.
    printf '%s\n' "$symbols" | awk -v p="$plugin: $arch" -v setup="$setup" '
        FILENAME != "-" {
            sub(/#.*/, "")
            if (NF) allowed[FILENAME == host_file ? "host" : "system", $1] = 1
            next
        }
        {
            for (i = 1; i < NF; i++) if ($i == "external") break
            if (i >= NF) next
            name = $(i + 1)
            rest = ""
            for (j = i + 2; j <= NF; j++) rest = rest (rest == "" ? "" : " ") $j
        }
        $0 ~ /\(undefined\)/ {
            if (rest == "(dynamically looked up)" && allowed["host", name]) { nhost++; next }
            if (rest == "(from libSystem)" && allowed["system", name]) { nsystem++; next }
            if (allowed["host", name])
                printf "FAIL: %s: host API %s is bound %s, not looked up in the host\n", p, name, rest
            else
                printf "FAIL: %s: imports %s %s, neither host API nor of the libSystem list\n", p, name, rest
            bad = 1
            next
        }
        name == setup { found = 1; next }
        {
            printf "FAIL: %s: exports %s besides its setup routine %s\n", p, name, setup
            bad = 1
        }
        END {
            if (!found) {
                printf "FAIL: %s: does not export its setup routine %s\n", p, setup
                bad = 1
            }
            if (!bad)
                printf "ok: %s: exports only %s; imports %d host API, %d libSystem\n", p, setup, nhost, nsystem
            exit bad
        }' host_file="$host_api" "$host_api" "$system_imports" - || bad=1

    if [ "$arch" = arm64 ]; then
        python3 "$here/macho_signature.py" "$plugin" arm64 || bad=1
    fi
    return $bad
}

# The host API list names C functions; Mach-O symbols carry a leading underscore.
host_api=$(mktemp)
trap 'rm -f "$host_api"' EXIT
sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/^/_/' "$imports" >"$host_api"

for arch in $archs; do
    case $arch in
        x86_64) check_slice x86_64 $x86_64_min || status=1 ;;
        arm64) check_slice arm64 $arm64_min || status=1 ;;
    esac
done
if [ $status -eq 0 ]; then
    echo "ok: $plugin: universal ($(echo $archs)), x86_64 from macOS $x86_64_min, arm64 from $arm64_min, signed"
fi
exit $status
