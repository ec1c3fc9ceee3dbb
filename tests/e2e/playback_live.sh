#!/usr/bin/env bash
# The real program in tmux playing a pattern and a song through a real sound server that consumes
# in real time (KIND: pulse, pipewire or jack, as live_audio.sh), what the server plays recorded:
# every step sounds, each voice has its exact length, and no voice has a gap. The output is asked
# for a lead that no stall of this machine empties.
# Arguments: the build folder, the server kind (default pulse).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/sound.sh"

e2e_program "${1:-}"
kind=${2:-pulse}
build=$(cd "$(dirname "$bin")" && pwd)
sound_test_start "$kind" "$build"
export TAMBIX_AUDIO_LATENCY_MS=400
dir=$(e2e_tempdir)

# Kit: the nine sounding voices in turn, tempo 40. Clicks: 8 Clicks. Once: Kit, then Clicks twice,
# at the song's tempo 50, and it ends.
{
  dat_pattern_block "$(dat_pad20 Kit)" 9 40 2 3 4 5 6 7 8 9 10
  dat_pattern_block "$(dat_pad20 Clicks)" 8 34 3
  for _ in $(seq 46); do dat_pattern_block "" 32 34 1; done
  dat_song_block "$(dat_pad20 Once)" Off 50 Kit 1 1 Clicks 2 2
  for _ in $(seq 47); do dat_song_block "" Off 34; done
} >"$dir/TAMBIX.DAT"

check() {  # RECORDING STEPS TEMPO
  sound_test_check "$1" "$1" --steps "$2" --tempo "$3" --min-seconds 2 --late ok
}

e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Kit"
sleep 1.5  # long enough for the stream to have paused: the first step comes after a pause
sound_record "$E2E_TMP/pattern.wav"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 5
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
sound_record_stop
check "$E2E_TMP/pattern.wav" "2 3 4 5 6 7 8 9 10" 40
echo "ok: the pattern, every step whole"

e2e_root_menu
e2e_keys F2
e2e_wait_for "Directory of Tambix Songs"
e2e_keys F1
e2e_wait_for "Song: Once"
sleep 1.5
sound_record "$E2E_TMP/song.wav"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
e2e_wait_for "Press RETURN to change fields" 15  # the song ends by itself
sound_record_stop
check "$E2E_TMP/song.wav" "2 3 4 5 6 7 8 9 10 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3" 50
echo "ok: the song, every step whole"

e2e_quit
[[ ! -s $E2E_RUN/stderr ]] || e2e_fail "the program wrote on stderr"
