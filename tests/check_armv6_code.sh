#!/bin/sh
# Checks that every instruction in a 32-bit ARM file runs on an ARMv6 core
# with VFPv2 (the ARM1176 of the Raspberry Pi Zero and 1):
#   check_armv6_code.sh OBJDUMP FILE
# The ELF attribute Tag_CPU_arch says what the compiler was told, not what
# the linker brought in (start files, libgcc helpers), so the code itself
# is read:
#   - ARM state only: the files are built with -marm, and Thumb code here
#     is the toolchain's ARMv7 Thumb-2 start files or helpers;
#   - decoded as ARMv6, no instruction is undefined (movw, movt, udiv,
#     bfi, ubfx, dmb, ... are ARMv7);
#   - no Advanced SIMD (NEON) instruction and no VFP beyond VFPv2: no
#     d16-d31, no immediate vmov or fixed-point vcvt (VFPv3), no
#     half-precision vcvtb/vcvtt, no fused vfma/vfms (VFPv4), no ARMv8
#     vsel, vmaxnm, vminnm, vrint or vcvt[anpm].
# Prints a FAIL line for the first offence of each kind in each function,
# with the count of all, and exits 1 if there is any.
set -eu
objdump=$1
file=$2

if ! listing=$("$objdump" -d -m armv6 "$file" 2>&1); then
    echo "FAIL: $file: $objdump cannot disassemble it: $listing"
    exit 1
fi

# Listing lines: "addr:<TAB>raw<TAB>mnemonic<TAB>operands". The raw field
# is one 8-digit word for an ARM instruction and one or two 4-digit
# halfwords for a Thumb one.
printf '%s\n' "$listing" | awk -F '\t' -v file="$file" '
    function offence(what) {
        bad++
        if (!((fn, what) in seen))
            printf "FAIL: %s: %s in %s at %s: %s\n", file, what, fn, addr, insn
        seen[fn, what] = 1
    }
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
    NF < 3 || $1 !~ /^ *[0-9a-f]+:$/ { next }
    {
        addr = $1; sub(/^ */, "", addr); sub(/:$/, "", addr)
        raw = $2; sub(/ +$/, "", raw)
        insn = $3
        for (i = 4; i <= NF; i++) insn = insn " " $i
        split($3, word, " ")
        op = word[1]
        operands = insn; sub(/^[^ ]* */, "", operands); sub(/@.*/, "", operands)
        if (raw !~ /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$/) {
            if (op != ".word" && op != ".short" && op != ".byte") offence("Thumb code")
            next
        }
        if (op ~ /^\./) next
        narm++
        if (insn ~ /UNDEFINED/) { offence("instruction beyond ARMv6"); next }
        # The unconditional space 0xf2-0xf4 holds only Advanced SIMD.
        if (raw ~ /^f[234]/) { offence("Advanced SIMD instruction"); next }
        if (op !~ /^v/) next
        if (operands ~ /(^|[^a-z0-9])(q[0-9]+|d(1[6-9]|2[0-9]|3[01]))([^0-9]|$)/)
            { offence("register beyond VFPv2"); next }
        if (op ~ /^vfn?m[as]/) { offence("fused multiply-add (VFPv4)"); next }
        if (op ~ /^(vsel|vmaxnm|vminnm|vrint|vcvt[anpm]\.)/) { offence("ARMv8 floating-point instruction"); next }
        if (op ~ /^vcvt[bt]/) { offence("half-precision conversion (VFPv3)"); next }
        if (op ~ /^(vmov|vcvt)/ && operands ~ /#/) { offence("immediate or fixed-point operand (VFPv3)"); next }
    }
    END {
        if (bad) {
            printf "FAIL: %s: %d offending instructions in all\n", file, bad
            exit 1
        }
        if (narm == 0) {
            printf "FAIL: %s: no ARM instruction in the listing\n", file
            exit 1
        }
        printf "ok: %s: %d ARM instructions, all ARMv6 with VFPv2\n", file, narm
    }'
