#!/bin/sh
# Builds the WebAssembly module (installing the web group of Debian packages
# first, as root) and serves the demo page at http://127.0.0.1:8000/ until
# interrupted. The folder web/demo/ then works from any static server.
set -eu
web=$(cd "$(dirname "$0")/.." && pwd)
sh "$web/../scripts/install-deps.sh" web
sh "$web/scripts/build.sh" >/dev/null
echo "serving the demo at http://127.0.0.1:${PORT:-8000}/ (Ctrl-C ends it)"
exec python3 -m http.server --bind 127.0.0.1 --directory "$web/demo" "${PORT:-8000}"
