#!/usr/bin/env bash
# Command-line arguments in a real terminal: --help and --version print and end with 0, anything
# else gives the usage line and 2; none of them opens the terminal or touches the data file.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
[[ -n $version ]] || e2e_fail "no project version in $1/CMakeCache.txt"

usage="usage: tambix [--help | --version]"
# arguments; status; a line on the screen (stdout); stderr
cases=(
  "--help;0;$usage;"
  "--version;0;tambix $version;"
  "-h;2;;$usage"
  "--help --version;2;;$usage"
  "--version x;2;;$usage"
  "--bogus;2;;$usage"
  ";2;;$usage"
)
for case in "${cases[@]}"; do
  IFS=';' read -r args status screen error <<<"$case"
  dir=$(e2e_tempdir)
  # A malformed data file: loading it would end with error 7, saving would replace it.
  printf 'x\r\n12x\r\n' >"$dir/TAMBIX.DAT"
  before=$(ls -lA --time-style=full-iso "$dir")
  if [[ -z $args ]]; then e2e_start 80 25 "$dir" "$bin" ""; else
    read -ra words <<<"$args"
    e2e_start 80 25 "$dir" "$bin" "${words[@]}"
  fi
  got=$(e2e_wait_exit)
  [[ $got == "$status" ]] || e2e_fail "tambix $args: exit status $got, expected $status"
  if [[ -n $screen ]]; then e2e_on_screen "$screen" || e2e_fail "tambix $args: \"$screen\" not printed"; fi
  [[ $(e2e_stderr) == "$error" ]] || e2e_fail "tambix $args: stderr was \"$(e2e_stderr)\""
  [[ $(ls -lA --time-style=full-iso "$dir") == "$before" ]] || e2e_fail "tambix $args: the directory changed"
  [[ $(od -c "$dir/TAMBIX.DAT") == "$(printf 'x\r\n12x\r\n' | od -c)" ]] || e2e_fail "tambix $args: TAMBIX.DAT changed"
  e2e_restored || e2e_fail "tambix $args: the terminal modes changed"
done
echo "PASS: arguments"
