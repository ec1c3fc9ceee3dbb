#!/usr/bin/env bash
# --data-home, as the desktop entry starts Tambix: the library lives in $XDG_DATA_HOME/tambix, or
# ~/.local/share/tambix where XDG_DATA_HOME is unset, empty or relative, and the folders missing on
# the way are made with mode 700; the directory Tambix was started in is left alone. Without the
# option the library stays in the current directory. HOME and XDG_DATA_HOME are temporary folders
# throughout. Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
export TAMBIX_AUDIO_DEVICE=null  # alsa-lib's null device: no sound server needed

# mode_of PATH: the permission bits, e.g. 700.
mode_of() { stat -c %a "$1"; }

# XDG_DATA_HOME (- for unset, ABS for the case's folder); where the library should land, relative
# to the case's folder; the folders that should be made there
cases=(
  "-;home/.local/share/tambix;home/.local home/.local/share home/.local/share/tambix"
  ";home/.local/share/tambix;home/.local home/.local/share home/.local/share/tambix"
  "relative/data;home/.local/share/tambix;home/.local home/.local/share home/.local/share/tambix"
  "ABS/xdg/data;xdg/data/tambix;xdg xdg/data xdg/data/tambix"
)
for case in "${cases[@]}"; do
  IFS=';' read -r xdg library made <<<"$case"
  root=$(e2e_tempdir)
  mkdir "$root/home" "$root/start"
  xdg=${xdg//ABS/$root}
  if [[ $xdg == - ]]; then environment=(env -u XDG_DATA_HOME); else environment=(env "XDG_DATA_HOME=$xdg"); fi
  e2e_start 80 25 "$root/start" "${environment[@]}" "HOME=$root/home" "$bin" --data-home
  e2e_wait_for "Root Menu"
  e2e_quit "with XDG_DATA_HOME=$xdg"
  [[ -f $root/$library/TAMBIX.DAT ]] || e2e_fail "XDG_DATA_HOME=$xdg: no library in $library: $(find "$root" | sort)"
  for folder in $made; do
    [[ $(mode_of "$root/$folder") == 700 ]] || e2e_fail "XDG_DATA_HOME=$xdg: $folder has mode $(mode_of "$root/$folder")"
  done
  [[ -z $(ls -A "$root/start") ]] || e2e_fail "XDG_DATA_HOME=$xdg: the starting directory changed"
done

# A later start finds the library there, in a folder that already exists with its own mode.
root=$(e2e_tempdir)
mkdir -p "$root/data/tambix" "$root/start"
chmod 755 "$root/data/tambix"
{
  dat_pattern_block "$(dat_pad20 "Kept here")" 16 40 10 1
  for _ in $(seq 47); do dat_pattern_block "" 1 1 1; done
  for _ in $(seq 48); do dat_song_block "" "Off" 1; done
} >"$root/data/tambix/TAMBIX.DAT"
cp "$root/data/tambix/TAMBIX.DAT" "$root/before"
e2e_start 80 25 "$root/start" env "XDG_DATA_HOME=$root/data" "HOME=$root/home" "$bin" --data-home
e2e_wait_for "Root Menu"
e2e_keys F1
e2e_wait_for "Kept here"
e2e_quit "after the second start"
cmp -s "$root/before" "$root/data/tambix/TAMBIX.DAT" || e2e_fail "the library in the data folder changed"
[[ $(mode_of "$root/data/tambix") == 755 ]] || e2e_fail "an existing data folder's mode was changed"
[[ ! -e $root/home/.local ]] || e2e_fail "HOME's data folder was made although XDG_DATA_HOME is set"

# A folder that cannot be made is named with the reason, before the terminal is touched; status 1.
root=$(e2e_tempdir)
mkdir "$root/home"
touch "$root/home/.local"
e2e_start 80 25 "$root/home" env -u XDG_DATA_HOME "HOME=$root/home" "$bin" --data-home
[[ $(e2e_wait_exit) == 1 ]] || e2e_fail "a data folder that cannot be made did not give status 1"
[[ $(e2e_stderr) == "tambix: cannot create $root/home/.local/share: Not a directory" ]] ||
  e2e_fail "stderr was \"$(e2e_stderr)\""
[[ ! -e $root/home/TAMBIX.DAT ]] || e2e_fail "the failed start wrote a library where it was started"
e2e_restored || e2e_fail "the failed start changed the terminal modes"
# Without HOME or XDG_DATA_HOME there is no data folder to find.
e2e_start 80 25 "$root/home" env -u XDG_DATA_HOME -u HOME "$bin" --data-home
[[ $(e2e_wait_exit) == 1 ]] || e2e_fail "no HOME did not give status 1"
[[ $(e2e_stderr) == "tambix: neither XDG_DATA_HOME nor HOME is an absolute path" ]] ||
  e2e_fail "without HOME, stderr was \"$(e2e_stderr)\""

# A bad argument beside it makes no folder.
root=$(e2e_tempdir)
mkdir "$root/home"
e2e_start 80 25 "$root/home" env -u XDG_DATA_HOME "HOME=$root/home" "$bin" --data-home extra
[[ $(e2e_wait_exit) == 2 ]] || e2e_fail "--data-home extra did not give status 2"
[[ ! -e $root/home/.local ]] || e2e_fail "--data-home extra made a folder"

# Without the option the library stays where Tambix was started, whatever HOME says.
e2e_start 80 25 "$root/home" env -u XDG_DATA_HOME "HOME=$root/home" "$bin"
e2e_wait_for "Root Menu"
e2e_quit "after a start without the option"
[[ -f $root/home/TAMBIX.DAT && ! -e $root/home/.local ]] || e2e_fail "without the option: $(ls -A "$root/home")"
echo "PASS: data_home"
