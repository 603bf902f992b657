#!/bin/sh
# Checks what an ELF plug-in file offers to and takes from its surroundings:
#   - its only exported symbol is its setup routine, a function;
#   - every undefined symbol is either host API (listed in the imports file,
#     unversioned: the host process provides it when it loads the file) or
#     the C runtime (bound to a GLIBC_* version no newer than 2.31, that of
#     Ubuntu 20.04, the oldest system with a Pd we support (0.50), or one of
#     the weak hooks the toolchain's start files reference);
#   - the only needed library is the C runtime.
# Every offence is named on its own line; the exit status is 1 if any.
#
# usage: check_plugin_linkage_elf.sh PLUGIN SETUP_ROUTINE [IMPORTS_FILE]
# READELF in the environment overrides the readelf program.
# It reads "readelf -d -W" and "readelf --dyn-syms -W" as binutils 2.40
# (Debian 12) and 2.44 (Debian 13) print them, which is alike; a symbol
# table it cannot read lacks the setup routine, and fails.
set -eu

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 PLUGIN SETUP_ROUTINE [IMPORTS_FILE]" >&2
    exit 2
fi
plugin=$1
setup=$2
imports=${3:-$(dirname "$0")/host_api_imports.txt}
readelf=${READELF:-readelf}
# The C runtime's own file: anything else in DT_NEEDED is refused.
allowed_needed="libc.so.6"

fail() {
    echo "FAIL: $plugin: $*"
    exit 1
}

command -v "$readelf" >/dev/null 2>&1 || fail "$readelf not found (install binutils)"
[ -f "$plugin" ] || fail "no such file"
[ -r "$imports" ] || fail "cannot read the host imports list $imports"
"$readelf" -h "$plugin" >/dev/null 2>&1 || fail "not an ELF file"

dynamic=$("$readelf" -d -W "$plugin" 2>&1) || fail "readelf -d failed: $dynamic"
case $dynamic in
    *"no dynamic section"*) fail "no dynamic section: not a shared library" ;;
esac
symbols=$("$readelf" --dyn-syms -W "$plugin" 2>&1) || fail "readelf --dyn-syms failed: $symbols"

status=0

# Needed libraries: readelf prints them as "(NEEDED) Shared library: [name]".
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED)[^[]*\[\(.*\)\].*/\1/p')
for lib in $needed; do
    ok=0
    for allowed in $allowed_needed; do
        [ "$lib" = "$allowed" ] && ok=1
    done
    if [ $ok -eq 0 ]; then
        echo "FAIL: $plugin: needs library $lib; only the C runtime ($allowed_needed) may be needed"
        status=1
    fi
done

# Symbol lines of readelf --dyn-syms -W:
#   Num: Value Size Type Bind Vis Ndx Name[@version] [(version index)]
printf '%s\n' "$symbols" | awk -v plugin="$plugin" -v setup="$setup" '
    FNR == NR {
        sub(/#.*/, "")
        if (NF) host[$1] = 1
        next
    }
    $1 ~ /^[0-9]+:$/ && NF >= 8 {
        type = $4; bind = $5; vis = $6; ndx = $7; name = $8
        base = name; version = ""
        at = index(name, "@")
        if (at) {
            base = substr(name, 1, at - 1)
            version = substr(name, at + 1)
            sub(/^@/, "", version)
        }
        if (ndx == "UND") {
            if (base == "") next
            if ((base in host) && version == "") { nhost++; next }
            if (version ~ /^GLIBC_/) {
                split(substr(version, 7), v, ".")
                if (v[1] + 0 > 2 || (v[1] + 0 == 2 && v[2] + 0 > 31)) {
                    printf "FAIL: %s: %s needs %s, newer than the oldest supported C runtime (GLIBC_2.31)\n", plugin, base, version
                    bad = 1
                    next
                }
                nlibc++
                next
            }
            if (bind == "WEAK" && (base == "__gmon_start__" ||
                base == "_ITM_deregisterTMCloneTable" ||
                base == "_ITM_registerTMCloneTable" ||
                base == "__cxa_finalize" || base == "_Jv_RegisterClasses")) {
                nweak++; next
            }
            printf "FAIL: %s: undefined symbol %s is neither host API nor the C runtime\n", plugin, name
            bad = 1
            next
        }
        if (bind != "GLOBAL" && bind != "WEAK" && bind != "UNIQUE") next
        if (vis != "DEFAULT" && vis != "PROTECTED") next
        if (base == setup) {
            found = 1
            if (type != "FUNC") {
                printf "FAIL: %s: setup routine %s is exported as %s, not as a function\n", plugin, setup, type
                bad = 1
            }
            next
        }
        printf "FAIL: %s: exports %s (%s %s) besides its setup routine %s\n", plugin, name, bind, type, setup
        bad = 1
    }
    END {
        if (!found) {
            printf "FAIL: %s: does not export its setup routine %s\n", plugin, setup
            bad = 1
        }
        if (!bad)
            printf "ok: %s: exports only %s; imports %d host API, %d C runtime, %d weak toolchain symbols\n",
                   plugin, setup, nhost, nlibc, nweak
        exit bad
    }
' "$imports" - || status=1

if [ $status -eq 0 ]; then
    echo "ok: $plugin: needs only: $(printf '%s\n' "$needed" | tr '\n' ' ')"
fi
exit $status
