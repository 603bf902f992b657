#!/bin/sh
# Checks a Windows plug-in file as the host will load it:
#   check_pe_plugin.sh OBJDUMP FILE SETUP FORMAT [HOST_DLL [IMPORTS_FILE]]
# It reads "objdump -p" and "objdump -d" as binutils 2.40 (Debian 12) and
# 2.44 (Debian 13) print them (their export and import tables differ); a
# part it cannot read fails: no export, no per-block routine, and with
# IMPORTS_FILE no name taken from HOST_DLL.
# - it is an image of objdump's FORMAT: pei-i386 (PE32, 32-bit x86) or
#   pei-x86-64 (PE32+, x86-64), so that the host of that word size loads it;
# - it exports SETUP and nothing else;
# - it imports only from HOST_DLL (pd.dll, or pd64.dll for the files of the
#   double-precision host) and the system C runtime and kernel DLLs,
#   so that no mingw runtime DLL (libgcc_s, libstdc++, libwinpthread) has to
#   travel with it; with IMPORTS_FILE, every name it takes from HOST_DLL is
#   one of that list (one per line), so that no host call newer than the
#   oldest supported Pd slips in (those are looked up at run time);
# - its per-block routines do their float and double arithmetic in SSE: an
#   x87 instruction there would round to 80 bits and quiet signalling NaNs,
#   and the output would differ from the other builds. 32-bit x86 needs the
#   compiler flags for that; on x86-64 SSE is the default, and x87 would only
#   come back with long double.
set -eu
objdump=$1
file=$2
setup=$3
format=$4
host_dll=${5:-pd.dll}
imports=${6:-}
status=0
fail() {
    echo "FAIL: $file: $*" >&2
    status=1
}

headers=$("$objdump" -p "$file")

case $headers in
*"file format $format"*) ;;
*) fail "not a $format image" ;;
esac

# The table's entries are the lines that start with an index in brackets,
# "[   0] name" or "[   0] +base[   1]  0000 name": the name is their last
# field. Other lines there (binutils 2.44 puts a column header "Ordinal
# Hint Name" above the entries) name no export.
exports=$(printf '%s\n' "$headers" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
         on && /^$/ { on = 0 }
         on && /^[ \t]*\[ *[0-9]+\]/ { print $NF }')
if [ "$exports" != "$setup" ]; then
    fail "exports [$(echo $exports)], expected exactly [$setup]"
fi

dlls=$(printf '%s\n' "$headers" | awk '/DLL Name:/ { print $3 }')
imports_host=0
for dll in $dlls; do
    lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
    case $lower in
    "$host_dll") imports_host=1 ;;
    msvcrt.dll | kernel32.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) fail "imports from $dll" ;;
    esac
done
[ "$imports_host" -eq 1 ] || fail "does not import from $host_dll"

# The names under the host DLL's "DLL Name:" line, up to the next blank
# line: the rows that start with the entry's address in hexadecimal, the
# name their last field. Binutils 2.40 prints "vma hint name" with a
# decimal hint, 2.44 "vma ordinal hint name" with a hexadecimal one; the
# column header above them starts with "vma:". A file that imports from
# the host DLL takes at least one name from it, so reading none means the
# table was not understood, not that it is clean.
if [ -n "$imports" ]; then
    taken=$(printf '%s\n' "$headers" |
        awk -v dll="$host_dll" '
            /DLL Name:/ { on = (tolower($3) == dll); next }
            on && /^[ \t]*$/ { on = 0 }
            on && $1 ~ /^[0-9a-fA-F]+$/ { print $NF }')
    if [ "$imports_host" -eq 1 ] && [ -z "$taken" ]; then
        fail "read no name from the import table of $host_dll"
    fi
    for name in $taken; do
        grep -qx "$name" "$imports" || fail "imports $name from $host_dll, which is not in $imports"
    done
fi

# Per routine: instructions, SSE instructions, and each x87 one. Every x87
# mnemonic starts with f (fld, fstp, fild, fistp, fmul, fnstcw, ...), and no
# other instruction a compiler emits here does.
report=$("$objdump" -d --no-show-raw-insn "$file" |
    awk -F '\t' '
        /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
        fn !~ /_perform/ || NF < 2 { next }
        {
            split($2, word, " ")
            insn[fn]++
            if (word[1] ~ /^f/) print "x87", fn, $2
            if (word[1] ~ /(ss|sd)$/ && word[1] ~ /^(mov|add|sub|mul|div|cvt|ucomi|comi)/) sse[fn]++
        }
        END { for (f in insn) print "routine", f, insn[f], sse[f] + 0 }')
routines=$(printf '%s\n' "$report" | awk '$1 == "routine"' | wc -l)
if [ "$routines" -eq 0 ]; then
    fail "no per-block routine (*_perform) in the symbol table"
fi
for fn in $(printf '%s\n' "$report" | awk '$1 == "routine" && $4 == 0 { print $2 }'); do
    fail "$fn has no scalar SSE arithmetic"
done
x87=$(printf '%s\n' "$report" | awk '$1 == "x87" { $1 = ""; print }')
if [ -n "$x87" ]; then
    fail "x87 instructions in per-block routines:
$x87"
fi

if [ "$status" -eq 0 ]; then
    echo "$file: exports only $setup; imports from $(echo $dlls);" \
        "$routines per-block routine(s) on SSE, no x87"
fi
exit "$status"
