#!/bin/sh
# Runs the Windows host program against the DLL under Wine, in a throw-away
# prefix, and compares everything it recorded with the Linux build's record.
set -eu
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
host_exe=$(absolute "$1")
dll=$(absolute "$2")
linux_record=$(absolute "$3")

WINEARCH=win32
. "$(dirname "$0")/wine-prefix.sh"

cp "$host_exe" "$dll" "$work/"
cd "$work"
wineboot --init >/dev/null 2>&1 || true
wine "$(basename "$host_exe")" "$(basename "$dll")" windows.bin
if ! cmp -s windows.bin "$linux_record"; then
    echo "the DLL's output under Wine differs from the Linux build's:" >&2
    cmp windows.bin "$linux_record" >&2 || true
    exit 1
fi
echo "Lentavo.dll under Wine: $(wc -c < windows.bin) recorded bytes, identical to the Linux build"
