#!/usr/bin/env bash
# TAMBIX_AUDIO in a real terminal: its values are taken in any letter case with blanks around them;
# a value that names no output stops the program at start, before the terminal is taken or the
# data file touched, with one line naming it and the accepted ones, and status 2, as a bad option
# does. No sound server answers here (a private runtime folder, server names of its own), so an
# accepted server's name shows in the line that says why there is no sound, and the title screen
# says there is none (not where silence was asked for, nor where ALSA's null device plays).
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
mkdir -p "$E2E_TMP/run" && chmod 700 "$E2E_TMP/run"
export XDG_RUNTIME_DIR=$E2E_TMP/run HOME=$E2E_TMP JACK_DEFAULT_SERVER=tambix-none-$$ PULSE_SERVER=unix:$E2E_TMP/no-pulse
unset PIPEWIRE_REMOTE TAMBIX_AUDIO_DEVICE
# ALSA's default is its null device: the automatic choice ends there, and plays silently.
printf 'pcm.!default { type null }\n' >"$E2E_TMP/asound.conf"
export ALSA_CONFIG_PATH=$E2E_TMP/asound.conf

accepted="pipewire, jack, pulse, alsa, speaker, none"
# value | exit status | stderr
cases=(
  "bogus|2|tambix: TAMBIX_AUDIO='bogus' is none of $accepted"
  "pipe wire|2|tambix: TAMBIX_AUDIO='pipe wire' is none of $accepted"
  "pulseaudio|2|tambix: TAMBIX_AUDIO='pulseaudio' is none of $accepted"
  "none|0|"
  " NONE	|0|"
  "|0|"
  "   |0|"
  "PipeWire |0|tambix: no sound: TAMBIX_AUDIO=pipewire, but no PipeWire daemon answers"
  " pipewire|0|tambix: no sound: TAMBIX_AUDIO=pipewire, but no PipeWire daemon answers"
  "JACK|0|tambix: no sound: TAMBIX_AUDIO=jack, but no JACK server runs"
  "Pulse |0|tambix: no sound: TAMBIX_AUDIO=pulse, but no PulseAudio server answers"
  " Alsa|0|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r value status error <<<"$case"
  export TAMBIX_AUDIO=$value
  dir=$(e2e_tempdir)
  if [[ $status == 2 ]]; then
    # A malformed data file: loading it would end with error 7.
    printf 'x\r\n12x\r\n' >"$dir/TAMBIX.DAT"
    before=$(ls -lA --time-style=full-iso "$dir")
    e2e_start 80 25 "$dir" "$bin"
  else
    e2e_start 80 25 "$dir" "$bin"
    e2e_wait_for "Root Menu"
    said=$(e2e_row 24 | cut -c10-44 | sed 's/ *$//')
    [[ $said == "${error:+No sound: no output opened}" ]] || e2e_fail "TAMBIX_AUDIO='$value': the title screen says \"$said\""
    e2e_keys Escape
  fi
  got=$(e2e_wait_exit)
  [[ $got == "$status" ]] || e2e_fail "TAMBIX_AUDIO='$value': exit status $got, not $status"
  [[ $(e2e_stderr) == "$error" ]] || e2e_fail "TAMBIX_AUDIO='$value': stderr was \"$(e2e_stderr)\", not \"$error\""
  e2e_restored || e2e_fail "TAMBIX_AUDIO='$value': the terminal modes changed"
  if [[ $status == 2 ]]; then
    [[ $(ls -lA --time-style=full-iso "$dir") == "$before" ]] || e2e_fail "TAMBIX_AUDIO='$value': the directory changed"
  fi
  echo "ok: TAMBIX_AUDIO='$value': status $got${error:+, \"$error\"}"
done

# TAMBIX_MIDI is read the same way: a value that names no MIDI output stops the program at start.
TAMBIX_AUDIO=none TAMBIX_MIDI=" ALSA" e2e_start 80 25 "$(e2e_tempdir)" "$bin"
got=$(e2e_wait_exit)
[[ $got == 2 && $(e2e_stderr) == "tambix: TAMBIX_MIDI=' ALSA' is none of jack, pipewire, none" ]] ||
  e2e_fail "TAMBIX_MIDI=' ALSA': status $got, stderr \"$(e2e_stderr)\""
e2e_restored || e2e_fail "TAMBIX_MIDI=' ALSA': the terminal modes changed"
echo "ok: TAMBIX_MIDI=' ALSA': status 2, \"$(e2e_stderr)\""
echo "PASS: audio_choice"
