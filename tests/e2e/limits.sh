#!/usr/bin/env bash
# Tambix at the limits of the process, in a real terminal (tmux). A save killed part of the way by
# the file size limit leaves its new file beside the data file, and the next Tambix removes it.
# Memory running out at any point after the program is loaded gives one line, "tambix: out of
# memory", and status 1 once the terminal is as it was, never an abort: the address space limit is
# raised step by step from where the program first loads until Tambix reaches its root menu.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"

# The default data written at start, 9 kB, stops at 4 kB: SIGXFSZ kills Tambix there.
dir=$(e2e_tempdir)
e2e_start 80 25 "$dir" bash -c 'ulimit -f 4 && exec "$0"' "$bin"
status=$(e2e_wait_exit 15)
[[ $status == $((128 + 25)) ]] || e2e_fail "the save under a 4 kB file size limit ended with $status"
left=("$dir"/.TAMBIX.DAT.new-*)
[[ -f ${left[0]} && ! -e $dir/TAMBIX.DAT ]] || e2e_fail "the killed save left $(ls -A "$dir")"
e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu" 15
[[ $(ls -A "$dir") == TAMBIX.DAT ]] || e2e_fail "after the next start the folder holds $(ls -A "$dir")"
e2e_quit "in the next Tambix"

# Out of memory. AddressSanitizer reserves terabytes of address space: no limit can leave it room.
if grep -q '^TAMBIX_SANITIZE:BOOL=ON' "$1/CMakeCache.txt" 2>/dev/null; then
  echo "PASS: limits (out of memory left out under AddressSanitizer)"
  exit 0
fi
# The library is read at start, so that loading it takes memory as well.
cp "$(dirname "$0")/../../examples/TAMBIX.DAT" "$dir/TAMBIX.DAT"
limit=4096
# (A shell of its own, so that no "Aborted" of a library's start-up reaches this one's stderr.)
until bash -c '(ulimit -v "$1" && exec "$0" --version)' "$bin" "$limit" >/dev/null 2>&1; do
  limit=$((limit + 64))
  ((limit < 262144)) || e2e_fail "tambix --version did not run under any address space limit"
done
out_of_memory=0
while :; do
  e2e_start 80 25 "$dir" bash -c 'ulimit -v "$1" && exec "$0"' "$bin" "$limit"
  e2e_poll "$E2E_TIMEOUT" bash -c "[[ -f $E2E_RUN/status ]] || tmux -S $E2E_SOCKET capture-pane -p -t e2e | grep -q 'Root Menu'" ||
    e2e_fail "under $limit kB Tambix neither ended nor reached its root menu"
  if e2e_running; then
    e2e_quit "under $limit kB"
    break
  fi
  status=$(e2e_wait_exit)
  [[ $status == 1 && $(e2e_stderr) == "tambix: out of memory" ]] ||
    e2e_fail "under $limit kB Tambix ended with $status: $(e2e_stderr)"
  e2e_restored || e2e_fail "under $limit kB the terminal modes were not put back"
  [[ $(e2e_pane '#{alternate_on}') == 0 ]] || e2e_fail "under $limit kB the alternate screen was left on"
  out_of_memory=$((out_of_memory + 1))
  limit=$((limit + 32))
done
((out_of_memory > 0)) || e2e_fail "Tambix never ran out of memory between loading and its root menu"
cmp -s "$(dirname "$0")/../../examples/TAMBIX.DAT" "$dir/TAMBIX.DAT" || e2e_fail "TAMBIX.DAT changed"
[[ $(ls -A "$dir") == TAMBIX.DAT ]] || e2e_fail "the folder holds $(ls -A "$dir")"
echo "PASS: limits"
