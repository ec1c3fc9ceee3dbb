#!/usr/bin/env bash
# cpack -G DEB: the package's name, control fields and files, its dependencies worked out from the
# binaries, the unpacked programs running, the copyright file, and lintian finding no tag at all.
# Argument: the build folder.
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
# The maintainer is the build's setting, TAMBIX_MAINTAINER, in the control file and the change log.
maintainer=$(sed -n 's/^TAMBIX_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[[ $maintainer == *@* ]] || fail "no TAMBIX_MAINTAINER setting in $build/CMakeCache.txt"
[[ $(field Maintainer) == "$maintainer" ]] || fail "Maintainer: $(field Maintainer), not the setting $maintainer"
[[ -n $(field Description) ]] || fail "no description"
# From dpkg-shlibdeps: the libraries the binaries link, each with a version.
# The terminal is drawn with terminfo strings (libtinfo), not through curses windows.
for library in libasound2 libc6 libtinfo6 libsndfile1 libstdc++6; do
  [[ ", $(field Depends)" == *", $library (>= "* ]] || fail "Depends lacks $library: $(field Depends)"
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}') || fail "dpkg-deb -c"
# The two programs are all that runs: no test program or benchmark is packaged.
programs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $1 ~ /x/ { print $6 }' | sort | tr '\n' ' ')
[[ $programs == "./usr/bin/tambix ./usr/bin/tambix-render " ]] || fail "packaged programs: $programs"
for file in usr/bin/tambix usr/bin/tambix-render usr/share/man/man1/tambix.1.gz \
    usr/share/man/man1/tambix-render.1.gz usr/share/man/man7/tambix-tutorial.7.gz \
    usr/share/applications/tambix.desktop usr/share/icons/hicolor/scalable/apps/tambix.svg \
    usr/share/doc/tambix/README.md usr/share/doc/tambix/copyright usr/share/doc/tambix/changelog.gz \
    usr/share/doc/tambix/examples/TAMBIX.DAT; do
  grep -qx "\./$file" <<<"$files" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
zcat "$work/root/usr/share/doc/tambix/changelog.gz" | grep -qF -- " -- $maintainer  " ||
  fail "the change log does not name the maintainer $maintainer"

# The copyright file in Debian's machine-readable format, as python3-debian reads it strictly: every
# file MIT (Expat) with its text, copyright the Tambix developers.
out=$(/usr/bin/python3 - "$work/root/usr/share/doc/tambix/copyright" 2>&1 <<'EOF'
import sys
from debian import copyright
with open(sys.argv[1], encoding="utf-8") as f:
    c = copyright.Copyright(f, strict=True)
files = c.find_files_paragraph("src/main.cpp")
assert files and files.license.synopsis == "Expat", "the files are not under Expat"
assert "The Tambix developers" in files.copyright, f"copyright {files.copyright!r}"
texts = [p.license.text for p in c.all_license_paragraphs() if p.license.synopsis == "Expat"]
assert any("Permission is hereby granted, free of charge" in t for t in texts), "no Expat licence text"
EOF
) || fail "copyright: $out"
[[ $("$work/root/usr/bin/tambix-render" --version) == "tambix-render $version" ]] || fail "unpacked tambix-render --version"
[[ $("$work/root/usr/bin/tambix" --version) == "tambix $version" ]] || fail "unpacked tambix --version"

# Lintian finds nothing, down to its info and pedantic tags (among them the hardening flags, the
# sections a plain strip leaves and the desktop entry's icon).
# A build left unhardened, or unfortified by design (Debug, or the sanitizers, which check those
# calls themselves: CMakeLists.txt), may miss those flags and nothing else.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
expected='^$'
if [[ $(cache TAMBIX_HARDENING) == OFF ]]; then
  expected=' hardening-'
elif [[ $(cache CMAKE_BUILD_TYPE) == Debug || $(cache TAMBIX_SANITIZE) == ON || $(cache TAMBIX_TSAN) == ON ]]; then
  expected=' hardening-no-fortify-functions '
fi
report=$(lintian -I --pedantic --fail-on none "$deb" 2>&1) || fail "lintian could not check the package: $report"
tags=$(grep -E '^[A-Z]: ' <<<"$report" | grep -v -- "$expected")
[[ -z $tags ]] || fail "lintian: $tags"
echo "PASS: package"
