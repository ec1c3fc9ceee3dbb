#!/usr/bin/python3
"""Prints a MIDI file as mido reads it: its header, then each message at its time in seconds."""
import sys

import mido

midi = mido.MidiFile(sys.argv[1])
print("header", midi.type, midi.ticks_per_beat, len(midi.tracks))
now = 0.0
for message in midi:  # delta times in seconds, from the file's own tempo
    now += message.time
    if message.type == "set_tempo":
        print("tempo", message.tempo, f"{now:.9f}")
    elif message.type in ("note_on", "note_off"):
        print(message.type, message.channel, message.note, message.velocity, f"{now:.9f}")
    elif message.type == "text":
        print("text", f"{now:.9f}")
    elif message.type == "end_of_track":
        print("end", f"{now:.9f}")
    else:
        print("other", message.type)
