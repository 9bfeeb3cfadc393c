#!/bin/sh
# gst-inspect-1.0 finds lentavotempo in the plugin under test, lists its
# properties, and says nothing on stderr (no warning, no critical).
set -eu
inspect=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
out=$(G_DEBUG=fatal-warnings "$inspect" lentavotempo 2>"$err") || {
    cat "$err" >&2
    echo "inspect.sh: gst-inspect-1.0 lentavotempo failed" >&2
    exit 1
}
if [ -s "$err" ]; then
    echo "inspect.sh: gst-inspect-1.0 wrote to stderr:" >&2
    cat "$err" >&2
    exit 1
fi
for expected in "Plugin Details:" "lentavo" "speed " "engine " "latency-mode " "native " "classic " \
    "default " "low " "S16LE" "F32LE"; do
    case "$out" in
    *"$expected"*) ;;
    *) echo "inspect.sh: gst-inspect-1.0 output lacks '$expected'" >&2; exit 1 ;;
    esac
done
# The plugin itself, by its name, holds the element.
plugin=$(G_DEBUG=fatal-warnings "$inspect" lentavo 2>"$err")
[ ! -s "$err" ] || { cat "$err" >&2; exit 1; }
case "$plugin" in
*"lentavotempo: Lentavo tempo"*) ;;
*) echo "inspect.sh: plugin lentavo does not list lentavotempo" >&2; exit 1 ;;
esac
echo "inspect.sh: lentavotempo listed with speed, engine and latency-mode"
