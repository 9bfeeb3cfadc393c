#!/bin/sh
# Builds the Debian packages with dpkg-buildpackage into build/package:
#   liblentavo1      the shared library libLentavo.so.1
#   liblentavo-dev   headers, the .so links, liblentavo-stretcher.a, the CMake
#                    package and the pkg-config file
#   lentavo          the command-line tool and its man page
#   python3-lentavo  the Python binding
# The source tree is copied to build/package/src first, so that the build
# leaves nothing in the tree and its results land in build/package.
# With --install it also installs them on this machine (as root).
set -eu
cd "$(dirname "$0")/.."
install=0
case "${1:-}" in
--install) install=1 ;;
"") ;;
*) echo "usage: package.sh [--install]" >&2; exit 1 ;;
esac

sh scripts/install-deps.sh package
version=$(dpkg-parsechangelog -S Version)
# One version everywhere: the project's, the binding's and the packages'.
cmake_version=$(sed -n 's/^project(Lentavo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
python_version=$(sed -n 's/^version = "\(.*\)"$/\1/p' python/pyproject.toml)
if [ "${version%-*}" != "$cmake_version" ] || [ "$python_version" != "$cmake_version" ]; then
    echo "package.sh: versions differ: CMakeLists.txt $cmake_version, python/pyproject.toml $python_version," \
        "debian/changelog $version" >&2
    exit 1
fi
out=build/package
rm -rf "$out"
mkdir -p "$out/src"
tar -cf - --exclude=./.git --exclude='./build*' --exclude=./voicemail-fast.wav \
    --exclude=__pycache__ --exclude=.pytest_cache --exclude='*.egg-info' . | tar -xf - -C "$out/src"
# Debian's own tools and Python only, whatever else is first on the PATH.
(cd "$out/src" && PATH=/usr/sbin:/usr/bin:/sbin:/bin DEB_BUILD_OPTIONS="parallel=${LENTAVO_JOBS:-4} ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b >../dpkg-buildpackage.log 2>&1) || {
    tail -n 40 "$out/dpkg-buildpackage.log" >&2
    echo "package.sh: dpkg-buildpackage failed; the whole log is $out/dpkg-buildpackage.log" >&2
    exit 1
}
rm -rf "$out/src"
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
echo "built in $out:"
ls "$out"/*.deb "$out/lentavo_${version}_$arch.changes" | sed 's/^/  /'

if [ "$install" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall \
        "./$out/liblentavo1_${version}_$arch.deb" "./$out/liblentavo-dev_${version}_$arch.deb" \
        "./$out/lentavo_${version}_$arch.deb" "./$out/python3-lentavo_${version}_all.deb" >/dev/null
    dpkg-query -W -f='installed ${Package} ${Version}\n' liblentavo1 liblentavo-dev lentavo python3-lentavo
fi
