#!/bin/sh
# Installs the Debian packages a task needs, or says which ones are missing.
# Groups: build (library and tool), test (adds the test tools), windows (the
# 32-bit DLL and Wine to test it), fuzz (clang with libFuzzer), package (the
# Debian packaging tools and lintian), format (clang-format), peers (the
# benchmarks against sonic and SoundTouch), wine-bench (both DLLs timed under
# Wine), quality (the quality harness's recordings and peers), gst (the
# GStreamer element, its tests, and scaletempo and pitch beside it in the
# benchmark), web (the WebAssembly build, node for its module's tests,
# Chromium for the page's). As root it uses apt-get; otherwise it lists what
# to install.
set -eu

packages=""
for group in "$@"; do
    case "$group" in
    build) packages="$packages cmake make g++ pkg-config libsndfile1-dev libsoxr-dev libtag1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libebur128-dev" ;;
    test) packages="$packages cmake make g++ pkg-config libsndfile1-dev libsoxr-dev libtag1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libebur128-dev libgtest-dev libbenchmark-dev valgrind binutils python3 python3-numpy python3-pytest python3-soundfile python3-distributed python3-venv python3-build python3-wheel dpkg-dev ffmpeg" ;;
    windows) packages="$packages g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 binutils-mingw-w64-i686" ;;
    fuzz) packages="$packages cmake make clang libclang-rt-14-dev python3" ;;
    peers) packages="$packages cmake make g++ pkg-config libsndfile1-dev libsoxr-dev libtag1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libebur128-dev libbenchmark-dev libsonic-dev libsoundtouch-dev util-linux" ;;
    wine-bench) packages="$packages g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 util-linux" ;;
    quality) packages="$packages codec2-examples pocketsphinx-testdata asc-music pocketsphinx-en-us python3-pocketsphinx python3-numpy python3-scipy sox soundstretch rubberband-cli sonic ffmpeg gstreamer1.0-plugins-good python3-gi gir1.2-gstreamer-1.0" ;;
    package) packages="$packages cmake make g++ pkg-config libsndfile1-dev libsoxr-dev libtag1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libebur128-dev dpkg-dev debhelper dh-python python3-all python3-setuptools python3-pip pybuild-plugin-pyproject lintian libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev" ;;
    format) packages="$packages clang-format-14" ;;
    gst) packages="$packages libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0" ;;
    web)
        packages="$packages cmake make g++ emscripten node-acorn nodejs chromium googletest"
        # Debian's npm, unless the installed nodejs brings its own (NodeSource's does, and conflicts with it).
        command -v npm >/dev/null || packages="$packages npm"
        ;;
    *) echo "install-deps: unknown group '$group' (build, test, windows, fuzz, package, format, peers, wine-bench, quality, gst, web)" >&2; exit 1 ;;
    esac
done

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Please install these Debian packages first:" >&2
    echo "  sudo apt-get install$missing" >&2
    exit 1
fi
case "$missing" in
*:i386*) dpkg --print-foreign-architectures | grep -q i386 || dpkg --add-architecture i386 ;;
esac
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q $missing
