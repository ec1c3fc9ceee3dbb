#!/usr/bin/env bash
# cpack -G DEB: the package's name, control fields and files, its dependencies worked out from the
# binaries, the unpacked programs running, and lintian finding no error. Argument: the build folder.
set -uo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -n ${1:-} ]] || fail "usage: $(basename "$0") BUILD_DIR"
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
work=$(mktemp -d "${TMPDIR:-/tmp}/tambix-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

out=$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" 2>&1) || fail "cpack: $out"
deb=$work/out/tambix_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack said: $out"

info=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I"
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[[ $(field Package) == tambix ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Maintainer) == *@* ]] || fail "no maintainer"
[[ -n $(field Description) ]] || fail "no description"
# From dpkg-shlibdeps: the libraries the binaries link, each with a version.
# The terminal is drawn with terminfo strings (libtinfo), not through curses windows.
for library in libasound2 libc6 libtinfo6 libsndfile1 libstdc++6; do
  [[ ", $(field Depends)" == *", $library (>= "* ]] || fail "Depends lacks $library: $(field Depends)"
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}') || fail "dpkg-deb -c"
for file in usr/bin/tambix usr/bin/tambix-render usr/share/man/man1/tambix.1.gz \
    usr/share/man/man1/tambix-render.1.gz usr/share/applications/tambix.desktop \
    usr/share/doc/tambix/README.md usr/share/doc/tambix/copyright usr/share/doc/tambix/changelog.gz \
    usr/share/doc/tambix/examples/TAMBIX.DAT; do
  grep -qx "\./$file" <<<"$files" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
[[ $("$work/root/usr/bin/tambix-render" --version) == "tambix-render $version" ]] || fail "unpacked tambix-render --version"
[[ $("$work/root/usr/bin/tambix" --version) == "tambix $version" ]] || fail "unpacked tambix --version"

# Warnings and notes are shown; only errors fail.
report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian: $report"
grep -v 'running with root privileges' <<<"$report" >&2 || true
echo "PASS: package"
