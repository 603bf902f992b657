#!/bin/sh
# Checks that a plug-in file rounds every product on its own:
#   check_no_fused_multiply_add.sh OBJDUMP FILE
# A fused multiply-add rounds a * b + c once where the defined arithmetic
# rounds the product and then the sum, so a file with one gives other bits
# than the builds without. Compilers fuse on ARM, and on x86 once FMA is
# enabled, unless -ffp-contract=off holds. The whole file is looked at: the
# blend may be inlined into the per-block routines or stay a routine of its
# own. Prints one FAIL line per fused instruction; exit status 1 if any.
# It reads "objdump -d --no-show-raw-insn" as binutils 2.40 (Debian 12) and
# 2.44 (Debian 13) print it, alike for x86, x86-64 and AArch64; a listing
# it cannot read shows no multiply, and fails.
set -eu
objdump=$1
file=$2

if ! listing=$("$objdump" -d --no-show-raw-insn "$file" 2>&1); then
    echo "FAIL: $file: $objdump cannot disassemble it: $listing"
    exit 1
fi

# Scalar and vector fused forms: AArch64 fmadd, fmsub, fnmadd, fnmsub,
# fmla, fmls (and their long, SVE and bfloat16 kin); x86 FMA3/FMA4
# vfmadd..., vfmsub..., vfnmadd..., vfnmsub..., vfmaddsub..., vfmsubadd....
# Floating-point multiplies are counted too: a listing without any is not
# a listing of these plug-ins' code, and would pass for the wrong reason.
printf '%s\n' "$listing" | awk -F '\t' -v file="$file" '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
    # Mach-O listings by LLVM name a routine on a line of its own.
    /^_[^ \t]*:$/ { fn = substr($0, 1, length($0) - 1); next }
    NF < 2 { next }
    {
        insn = $2
        for (i = 3; i <= NF; i++) insn = insn " " $i
        split(insn, word, " ")
        op = word[1]
        if (op ~ /^(fn?m(add|sub|ad|sb)|fn?ml[as]|bfml|vfn?m(add|sub))/) {
            printf "FAIL: %s: fused multiply-add in %s: %s\n", file, fn, insn
            fused++
            mul++
        }
        if (op ~ /^(fmul|v?mul(ss|sd|ps|pd))$/) mul++
    }
    END {
        if (mul == 0) {
            printf "FAIL: %s: no floating-point multiply in the listing\n", file
            exit 1
        }
        if (fused) exit 1
        printf "ok: %s: %d floating-point multiplies, none fused with an add\n", file, mul
    }'
