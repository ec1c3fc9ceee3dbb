#!/usr/bin/env bash
# One Tambix per library, in a real terminal (tmux). The first one runs as one user of a group folder
# (2775, the file 664) and removes what a killed save left there, but not a new file that a write in
# progress holds. A second one reaching the library by any way (the folder, a link to the file, a
# bind mount, another user of the group, another pid namespace, with the old lock file removed or
# planted) says who holds it in one line and ends with 1, without touching its terminal or the
# folder; one on a hard link of the file says why it will not start. tambix-render still reads the
# library, and once the holder is killed with SIGKILL the next Tambix starts at once. A data file
# that is not a file is reported as what it is. Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
render=$(dirname "$bin")/tambix-render
# Users, mounts and namespaces need root (as in CI); without it those cases are left out.
root=$((EUID == 0))
GROUP=4242
chmod 755 "$E2E_TMP"
dir=$(e2e_tempdir)
linked=$(e2e_tempdir)
mounted=$(e2e_tempdir)
hard=$(e2e_tempdir)
chmod 755 "$linked" "$mounted" "$hard"

{
  dat_pattern_block "$(dat_pad20 Alpha)" 4 40 10 7 8 7
  for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
  for _ in $(seq 48); do dat_song_block "" Off 34; done
} >"$dir/TAMBIX.DAT"
cp "$dir/TAMBIX.DAT" "$E2E_TMP/library.dat"
ln -s "$dir/TAMBIX.DAT" "$linked/TAMBIX.DAT"
first=()
writer=""
bound=0
namespaces=0
# The mount goes before the folders are removed, once no window has its way into it.
instances_cleanup() {
  [[ -n $writer ]] && kill "$writer" 2>/dev/null
  tmux -S "$E2E_SOCKET" kill-server >/dev/null 2>&1
  ((bound)) && umount -l "$mounted"
  e2e_cleanup
}
trap instances_cleanup EXIT
if ((root)); then
  chown "0:$GROUP" "$dir" && chmod 2775 "$dir"
  chown "1001:$GROUP" "$dir/TAMBIX.DAT" && chmod 664 "$dir/TAMBIX.DAT"
  # A container may refuse mounts and namespaces even to root: those cases are then left out.
  mount --bind "$dir" "$mounted" && bound=1
  unshare -pf --mount-proc true 2>/dev/null && namespaces=1
  first=(setpriv --reuid=1001 --regid=$GROUP --clear-groups)
fi

# What saves leave beside the file: one killed half-way, one still being written by another process
# (which holds its new file), and the lock file of an earlier version, planted as a link.
printf 'half a sa' >"$dir/.TAMBIX.DAT.new-99999-0"
printf 'writing' >"$dir/.TAMBIX.DAT.new-99998-0"
flock "$dir/.TAMBIX.DAT.new-99998-0" sleep 60 &
writer=$!
e2e_poll "$E2E_TIMEOUT" bash -c "! flock -n '$dir/.TAMBIX.DAT.new-99998-0' true" || e2e_fail "no hold on the new file"
ln -s /nowhere "$dir/.TAMBIX.DAT.lock"

e2e_start 80 25 "$dir" "${first[@]}" "$bin"
e2e_wait_for "Root Menu"
holder=$(e2e_pid)
[[ -n $holder ]] || e2e_fail "no process id for the first Tambix"
[[ ! -e $dir/.TAMBIX.DAT.new-99999-0 ]] || e2e_fail "the killed save's new file is still there"
[[ $(cat "$dir/.TAMBIX.DAT.new-99998-0") == writing ]] || e2e_fail "the new file being written was removed"
[[ $(readlink "$dir/.TAMBIX.DAT.lock") == /nowhere ]] || e2e_fail "the planted lock file changed"

# second WHERE EXPECTED [COMMAND...]: a second Tambix in a window of its own beside the first,
# started in WHERE (through COMMAND), ends with 1 and says EXPECTED, touching nothing.
second() {
  local where=$1 expected=$2
  shift 2
  local run=$E2E_TMP/second.$RANDOM
  mkdir -p "$run"
  local command=("$@" "$bin")
  printf '#!/usr/bin/env bash\n%s 2>%q/stderr\necho $? >%q/status\nsleep 60\n' "$(printf '%q ' "${command[@]}")" \
    "$run" "$run" >"$run/wrapper.sh"
  chmod +x "$run/wrapper.sh"
  local listing
  listing=$(ls -lA --time-style=full-iso "$where")
  e2e_tmux new-window -d -t e2e: -n second -c "$where" "$run/wrapper.sh"
  e2e_poll "$E2E_TIMEOUT" test -f "$run/status" || e2e_fail "the second Tambix in $where ($*) did not end"
  [[ $(cat "$run/status") == 1 ]] || e2e_fail "the second Tambix in $where ($*) ended with $(cat "$run/status")"
  [[ $(cat "$run/stderr") == "$expected" ]] || e2e_fail "the second Tambix in $where ($*) said \"$(cat "$run/stderr")\""
  # Nothing reached its terminal: no alternate screen, no text, the cursor where the shell left it.
  [[ $(e2e_tmux display-message -p -t e2e:second '#{alternate_on} #{cursor_x},#{cursor_y}') == "0 0,0" ]] ||
    e2e_fail "the second Tambix in $where ($*) changed its terminal"
  [[ -z $(e2e_tmux capture-pane -p -t e2e:second | tr -d ' \n') ]] ||
    e2e_fail "the second Tambix in $where ($*) wrote on its terminal"
  [[ $(ls -lA --time-style=full-iso "$where") == "$listing" ]] || e2e_fail "the second Tambix changed $where"
  e2e_tmux kill-window -t e2e:second
}
in_use="tambix: TAMBIX.DAT is in use by another Tambix"
second "$dir" "$in_use (process $holder)"
second "$linked" "$in_use (process $holder)"
if ((root)); then
  second "$dir" "$in_use (process $holder)" setpriv --reuid=1002 --regid=$GROUP --clear-groups
  second "$dir" "$in_use (process $holder)" setpriv --reuid=1003 --regid=1003 --clear-groups
fi
((bound)) && second "$mounted" "$in_use (process $holder)"
# Its own /proc cannot see the holder: no process is named, and never "process 0".
((namespaces)) && second "$dir" "$in_use (in a process that cannot be seen from here)" unshare -pf --mount-proc
rm "$dir/.TAMBIX.DAT.lock"
second "$dir" "$in_use (process $holder)"
mkdir "$dir/.TAMBIX.DAT.lock"
mkfifo "$dir/.TAMBIX.DAT.lock/x"
second "$linked" "$in_use (process $holder)"
rm -r "$dir/.TAMBIX.DAT.lock"
# A hard link of the file is refused in its own folder, before anything is held there.
ln "$dir/TAMBIX.DAT" "$hard/TAMBIX.DAT"
second "$hard" "tambix: TAMBIX.DAT has 1 other hard link: a save would replace it under this name alone and split the library in two (cp TAMBIX.DAT x && mv x TAMBIX.DAT gives it one name)"
rm "$hard/TAMBIX.DAT"
cmp -s "$E2E_TMP/library.dat" "$dir/TAMBIX.DAT" || e2e_fail "TAMBIX.DAT changed"

# The first one goes on as before, and a render may read the held library.
e2e_on_screen "Root Menu" || e2e_fail "the first Tambix's screen changed"
(cd "$dir" && "$render" --pattern 1 -o "$E2E_TMP/alpha.wav") || e2e_fail "tambix-render could not read the held library"

kill -KILL "$holder"
status=$(e2e_wait_exit)
[[ $status == 137 ]] || e2e_fail "the first Tambix ended with $status after SIGKILL"
e2e_start 80 25 "$linked" "$bin"
e2e_wait_for "Root Menu"
e2e_quit "in the next Tambix"
cmp -s "$E2E_TMP/library.dat" "$dir/TAMBIX.DAT" || e2e_fail "TAMBIX.DAT changed"

# What stands in the data file's place is named, and never replaced by default data.
for kind in folder FIFO socket loop device; do
  place=$(e2e_tempdir)
  case $kind in
    folder) mkdir "$place/TAMBIX.DAT"; what="a folder" ;;
    FIFO) mkfifo "$place/TAMBIX.DAT"; what="a FIFO" ;;
    socket) python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$place/TAMBIX.DAT"
      what="a socket" ;;
    loop) ln -s TAMBIX.DAT "$place/TAMBIX.DAT"; what="a symbolic link loop" ;;
    device) ln -s /dev/null "$place/TAMBIX.DAT"; what="a symbolic link to a character device" ;;
  esac
  listing=$(ls -lA --time-style=full-iso "$place")
  e2e_start 80 25 "$place" "$bin"
  status=$(e2e_wait_exit)
  [[ $status == 2 ]] || e2e_fail "a data file that is $what: status $status"
  [[ $(e2e_stderr) == "tambix: error 2: opening TAMBIX.DAT: it is $what" ]] ||
    e2e_fail "a data file that is $what: \"$(e2e_stderr)\""
  e2e_restored || e2e_fail "a data file that is $what: the terminal modes changed"
  [[ $(ls -lA --time-style=full-iso "$place") == "$listing" ]] || e2e_fail "a data file that is $what was changed"
done
echo "PASS: instances"
