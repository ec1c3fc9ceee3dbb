#!/usr/bin/env bash
# cmake --install into a temporary prefix: every file in its place, the man pages clean under
# mandoc's lint and in step with the programs, the desktop entry valid, and the installed
# programs run from there (tambix in a real terminal, on the demo library, and as the desktop entry
# starts it). Argument: the build folder.
source "$(dirname "$0")/../e2e/lib.sh"

[[ -n ${1:-} ]] || e2e_fail "usage: $(basename "$0") BUILD_DIR"
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || e2e_fail "no project version in $build/CMakeCache.txt"

prefix=$E2E_TMP/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || e2e_fail "cmake --install failed"

for file in bin/tambix bin/tambix-render share/man/man1/tambix.1 share/man/man1/tambix-render.1 \
    share/man/man7/tambix-tutorial.7 share/applications/tambix.desktop \
    share/icons/hicolor/scalable/apps/tambix.svg share/doc/tambix/README.md share/doc/tambix/copyright \
    share/doc/tambix/changelog.gz share/doc/tambix/examples/TAMBIX.DAT; do
  [[ -f $prefix/$file ]] || e2e_fail "$file is not installed"
done
for program in tambix tambix-render; do
  [[ -x $prefix/bin/$program ]] || e2e_fail "bin/$program is not executable"
done
# The two programs are all that runs: no test program or benchmark is installed.
programs=$(cd "$prefix" && find . -type f -perm /111 | sort | tr '\n' ' ')
[[ $programs == "./bin/tambix ./bin/tambix-render " ]] || e2e_fail "installed programs: $programs"
# The README's pictures and pages travel with it, at the paths it links to, and the pages' pictures.
while read -r linked; do
  [[ -f $prefix/share/doc/tambix/$linked ]] || e2e_fail "the README's $linked is not installed"
done < <(grep -o '(docs/[^)#]*\.\(svg\|md\)[)#]' "$source_dir/README.md" | tr -d '()#')
while read -r picture; do
  [[ -f $prefix/share/doc/tambix/docs/$picture ]] || e2e_fail "the pages' $picture is not installed"
done < <(cat "$source_dir"/docs/*.md | grep -o '([a-z-]*\.svg)' | tr -d '()')

out=$(desktop-file-validate "$prefix/share/applications/tambix.desktop" 2>&1) || e2e_fail "desktop entry: $out"
[[ -z $out ]] || e2e_fail "desktop entry: $out"
grep -qx 'Terminal=true' "$prefix/share/applications/tambix.desktop" || e2e_fail "desktop entry: no Terminal=true"
# Its icon by name, found in the hicolor theme; the file is the icon tambix-pictures draws.
grep -qx 'Icon=tambix' "$prefix/share/applications/tambix.desktop" || e2e_fail "desktop entry: no Icon=tambix"
cmp -s "$prefix/share/icons/hicolor/scalable/apps/tambix.svg" "$source_dir/docs/icon.svg" ||
  e2e_fail "the installed icon is not docs/icon.svg"
grep -qx 'Categories=AudioVideo;Audio;.*' "$prefix/share/applications/tambix.desktop" ||
  e2e_fail "desktop entry: not in the audio categories"

man=$prefix/share/man/man1
for page in man1/tambix.1 man1/tambix-render.1 man7/tambix-tutorial.7; do
  out=$(mandoc -T lint "$prefix/share/man/$page" 2>&1) || e2e_fail "mandoc -T lint $page: $out"
  [[ -z $out ]] || e2e_fail "mandoc -T lint $page: $out"
  grep -q "^\.TH .* \"tambix $version\"" "$prefix/share/man/$page" || e2e_fail "$page does not name version $version"
done
# Every run-time error code has its entry in tambix(1).
codes=$(sed -n 's/^ *ERROR_[A-Z_]* = \([0-9]*\),.*/\1/p' "$source_dir/src/platform/machine/machine.h")
[[ -n $codes ]] || e2e_fail "no error codes found in machine.h"
errors=$(sed -n '/^\.SS Run-time error reports/,/^\.SH/p' "$man/tambix.1")
for code in $codes; do
  grep -qx "\.B $code" <<<"$errors" || e2e_fail "tambix.1 does not explain error $code"
done

run=$E2E_TMP/run-here
mkdir -p "$run"
cd "$run" || exit 1
# Every option of tambix-render's usage line is in its man page.
usage=$("$prefix/bin/tambix-render" --help) || e2e_fail "tambix-render --help failed"
for option in $(grep -oE -- '--?[a-z]+' <<<"$usage"); do
  grep -qF -- "${option//-/\\-}" "$man/tambix-render.1" || e2e_fail "tambix-render.1 does not describe $option"
done
# And every option tambix --help lists, in tambix(1).
help=$("$prefix/bin/tambix" --help) || e2e_fail "tambix --help failed"
options=$(grep -E '^ +-' <<<"$help" | grep -oE -- '--?[a-zA-Z][a-zA-Z-]*')
[[ -n $options ]] || e2e_fail "tambix --help lists no option"
for option in $options; do
  grep -qF -- "${option//-/\\-}" "$man/tambix.1" || e2e_fail "tambix.1 does not describe $option"
done

[[ $("$prefix/bin/tambix" --version) == "tambix $version" ]] || e2e_fail "installed tambix --version"
[[ $("$prefix/bin/tambix-render" --version) == "tambix-render $version" ]] || e2e_fail "installed tambix-render --version"
"$prefix/bin/tambix" --help | grep -qF "tambix(1)" || e2e_fail "installed tambix --help"
"$prefix/bin/tambix-render" --voice 10 -o kick.wav || e2e_fail "installed tambix-render could not render"
[[ -s kick.wav ]] || e2e_fail "installed tambix-render wrote no kick.wav"

# Starting from the demo library, as the README and tambix(1) say: its patterns are there, and the
# file is loaded as it is.
demo=$E2E_TMP/demo
mkdir -p "$demo"
cp "$prefix/share/doc/tambix/examples/TAMBIX.DAT" "$demo/"
cmp -s "$demo/TAMBIX.DAT" "$source_dir/examples/TAMBIX.DAT" || e2e_fail "the installed demo library differs from examples/"
e2e_start 80 25 "$demo" "$prefix/bin/tambix"
e2e_wait_for "Root Menu"
e2e_keys F1
e2e_wait_for "Bossa nova"
e2e_keys Escape
e2e_wait_for "Root Menu"
e2e_keys F2
e2e_wait_for "Saturday night"
e2e_keys Escape
e2e_wait_for "Root Menu"
e2e_keys Escape
[[ $(e2e_wait_exit) == 0 ]] || e2e_fail "tambix on the demo library did not end with 0"
cmp -s "$demo/TAMBIX.DAT" "$source_dir/examples/TAMBIX.DAT" || e2e_fail "tambix changed the demo library"

# The installed program in a real terminal: the title screen, its version line, and Esc.
e2e_start 80 25 "$run" "$prefix/bin/tambix"
e2e_wait_for "Root Menu"
e2e_wait_for "Version ${version%.*} "
e2e_keys Escape
[[ $(e2e_wait_exit) == 0 ]] || e2e_fail "the installed tambix did not end with 0 after Esc"
[[ -f TAMBIX.DAT ]] || e2e_fail "the installed tambix wrote no TAMBIX.DAT"

# Started as the desktop entry starts it, from the home folder: the library goes to the user's data
# folder, not into the folder it was started in.
desktop_exec=$(sed -n 's/^Exec=//p' "$prefix/share/applications/tambix.desktop")
read -ra command <<<"$desktop_exec"
[[ ${command[0]} == tambix ]] || e2e_fail "desktop entry: Exec=$desktop_exec does not start tambix"
home=$E2E_TMP/home
mkdir -p "$home"
e2e_start 80 25 "$home" env -u XDG_DATA_HOME "HOME=$home" "$prefix/bin/tambix" "${command[@]:1}"
e2e_wait_for "Root Menu"
e2e_keys Escape
[[ $(e2e_wait_exit) == 0 ]] || e2e_fail "tambix started as the desktop entry says did not end with 0 after Esc"
[[ -f $home/.local/share/tambix/TAMBIX.DAT ]] || e2e_fail "from the desktop entry, TAMBIX.DAT is not in ~/.local/share/tambix"
[[ ! -e $home/TAMBIX.DAT ]] || e2e_fail "from the desktop entry, TAMBIX.DAT landed in the home folder"
echo "PASS: install"
