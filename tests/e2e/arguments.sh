#!/usr/bin/env bash
# Command-line arguments in a real terminal, read as GNU programs read them: -h/--help and
# -V/--version print and end with 0, the first of them winning; a bad option or an argument is named
# on stderr above the usage line and gives 2. None of them opens the terminal or touches the data
# file; "--" ends the options and the program starts. Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
[[ -n $version ]] || e2e_fail "no project version in $1/CMakeCache.txt"

usage="usage: tambix [--data-home] [-h | --help] [-V | --version]"
help="usage: tambix [OPTION]..."
# arguments (| between them); status; a line on the screen (stdout); the first line of stderr,
# which for status 2 the usage line follows
cases=(
  "--help;0;$help;"
  "-h;0;  -V, --version    show the version and exit;"
  "--he;0;$help;"
  "-hV;0;$help;"
  "--help|--version;0;$help;"
  "--version|--help;0;tambix $version;"
  "--version|--bogus;0;tambix $version;"
  "--version;0;tambix $version;"
  "-V;0;tambix $version;"
  "--bogus;2;;tambix: unrecognized option '--bogus'"
  "--bogus|--help;2;;tambix: unrecognized option '--bogus'"
  "-x;2;;tambix: invalid option -- 'x'"
  "--help=yes;2;;tambix: option '--help' takes no value"
  "x;2;;tambix: unexpected argument 'x'"
  "--|--help;2;;tambix: unexpected argument '--help'"
  ";2;;tambix: unexpected argument ''"
)
for case in "${cases[@]}"; do
  IFS=';' read -r args status screen error <<<"$case"
  [[ $status == 2 ]] && error+=$'\n'"$usage"
  dir=$(e2e_tempdir)
  # A malformed data file: loading it would end with error 7, saving would replace it.
  printf 'x\r\n12x\r\n' >"$dir/TAMBIX.DAT"
  before=$(ls -lA --time-style=full-iso "$dir")
  IFS='|' read -ra words <<<"$args"
  ((${#words[@]})) || words=("")
  e2e_start 80 25 "$dir" "$bin" "${words[@]}"
  got=$(e2e_wait_exit)
  [[ $got == "$status" ]] || e2e_fail "tambix $args: exit status $got, expected $status"
  if [[ -n $screen ]]; then e2e_on_screen "$screen" || e2e_fail "tambix $args: \"$screen\" not printed"; fi
  [[ $(e2e_stderr) == "$error" ]] || e2e_fail "tambix $args: stderr was \"$(e2e_stderr)\""
  [[ $(ls -lA --time-style=full-iso "$dir") == "$before" ]] || e2e_fail "tambix $args: the directory changed"
  [[ $(od -c "$dir/TAMBIX.DAT") == "$(printf 'x\r\n12x\r\n' | od -c)" ]] || e2e_fail "tambix $args: TAMBIX.DAT changed"
  e2e_restored || e2e_fail "tambix $args: the terminal modes changed"
done

# "--" alone ends the options: the program starts as without it.
dir=$(e2e_tempdir)
e2e_start 80 25 "$dir" "$bin" --
e2e_wait_for "Root Menu"
e2e_quit "after tambix --"
echo "PASS: arguments"
