#!/usr/bin/env bash
# Saves in a real terminal (tmux) on a full file system: the pattern editor says why where its
# question stood, the file stays as it was, Tambix goes on with the edit, and the same keys save
# once there is room. Then a file changed behind Tambix's back is kept beside it, and named on
# stderr at the end. Needs root for its tmpfs; exits 77 (skipped) without one.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
disk=$E2E_TMP/disk
mkdir -p "$disk"
if ! mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null; then
  echo "SKIP: no tmpfs can be mounted here"
  exit 77
fi
trap 'umount -l "$disk" 2>/dev/null; e2e_cleanup' EXIT

{
  dat_pattern_block "$(dat_pad20 Alpha)" 32 34 1
  for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
  for _ in $(seq 48); do dat_song_block "" Off 34; done
} >"$disk/TAMBIX.DAT"
cp "$disk/TAMBIX.DAT" "$E2E_TMP/before.dat"

# save: F4 and yes in the pattern editor.
save() {
  e2e_keys F4
  e2e_wait_for "Save pattern to disk?"
  e2e_keys y
}
# The value on line N of the data file, without its CR.
line_of() { sed -n "${1}p" "$disk/TAMBIX.DAT" | tr -d '\r'; }

e2e_start 80 25 "$disk" "$bin"
e2e_wait_for "Root Menu"
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Set repeat marker"

# Kick on step 1, on a disk with no room for the new file.
dd if=/dev/zero of="$disk/fill" bs=4k 2>/dev/null
e2e_keys Enter
save
e2e_wait_for " Not saved: disk full"
cmp -s "$E2E_TMP/before.dat" "$disk/TAMBIX.DAT" || e2e_fail "the failed save changed TAMBIX.DAT"
compgen -G "$disk/.TAMBIX.DAT.new-*" >/dev/null && e2e_fail "the failed save left its new file"
e2e_wait_gone "Not saved"
e2e_running || e2e_fail "Tambix ended after the failed save"
e2e_on_screen "Set repeat marker" || e2e_fail "the editor is gone after the failed save"

# Room again: the same keys save the edit.
rm "$disk/fill"
save
e2e_until "the retry did not save" test "$(line_of 4)" = 10
e2e_off_screen "Not saved" || e2e_fail "the retry said it failed"

# Someone else's edit of the file is kept aside at the next save.
sed -i 's/^Alpha/Omega/' "$disk/TAMBIX.DAT"
cp "$disk/TAMBIX.DAT" "$E2E_TMP/theirs.dat"
save
e2e_wait_for " File had changed: kept it aside"
kept=$(cd "$disk" && compgen -G "TAMBIX.DAT.changed-*")
[[ $kept =~ ^TAMBIX\.DAT\.changed-[0-9]{8}-[0-9]{6}$ ]] || e2e_fail "kept as \"$kept\""
cmp -s "$E2E_TMP/theirs.dat" "$disk/$kept" || e2e_fail "$kept is not the changed file"
[[ $(line_of 1) == "Alpha               " ]] || e2e_fail "TAMBIX.DAT holds \"$(line_of 1)\" as its first name"

e2e_quit
expected="tambix: TAMBIX.DAT had been changed by another program since Tambix read it; that file is kept as $kept"
[[ $(e2e_stderr) == "$expected" ]] || e2e_fail "stderr said \"$(e2e_stderr)\""
e2e_restored || e2e_fail "the terminal was not restored"
echo "PASS: failed_save"
