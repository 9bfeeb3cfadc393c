#!/bin/sh
# Runs the 32-bit Windows build of native_output_dump under Wine, in a
# throw-away prefix, and compares its file with the Linux build's.
set -eu
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
windows_exe=$(absolute "$1")
linux_exe=$(absolute "$2")

WINEARCH=win32
. "$(dirname "$0")/windows/wine-prefix.sh"

cp "$windows_exe" "$work/"
cd "$work"
"$linux_exe" linux.bin
wineboot --init >/dev/null 2>&1 || true
wine "$(basename "$windows_exe")" windows.bin
if ! cmp -s windows.bin linux.bin; then
    echo "the native engine's output under Wine differs from the Linux build's:" >&2
    cmp windows.bin linux.bin >&2 || true
    exit 1
fi
echo "native engine under Wine: $(wc -c < windows.bin) bytes, identical to the Linux build"
