# Sourced by the scripts that run Windows programs under Wine: a throw-away
# prefix in a new directory $work, removed (and the Wine server stopped) when
# the script exits. Set WINEARCH (win32 or win64) before sourcing.
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix"
export WINEARCH="${WINEARCH:-win32}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
