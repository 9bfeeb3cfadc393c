#!/bin/sh
# Fails unless the DLL is a 32-bit PE that exports by plain name exactly the
# functions the public header declares, and imports nothing but Windows
# system DLLs. Usage: check-dll.sh DLL HEADER
set -eu
dll="$1"
header="$2"
expected=$(sed -n 's/.*LENTAVO_CALL \([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort)
objdump=i686-w64-mingw32-objdump
dump=$($objdump -p "$dll")
fail() { echo "$dll: $*" >&2; exit 1; }

$objdump -f "$dll" | grep -q "file format pei-i386" || fail "not a PE32 (Intel 80386) image"

exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NR > 1 && /\[/ { print $NF }' | sort)
[ "$exports" = "$expected" ] || fail "exports differ from the header's functions: $(echo $exports)"

imports=$(echo "$dump" | awk '/DLL Name:/ { print $3 }' | sort)
for name in $imports; do
    case "$name" in
    KERNEL32.dll | msvcrt.dll) ;;
    *) fail "imports $name, which a Windows host may not have" ;;
    esac
done
echo "$dll: PE32 i386; exports $(echo $exports); imports $(echo $imports)"
