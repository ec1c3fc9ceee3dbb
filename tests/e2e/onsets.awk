# Finds the step onsets in samples printed by od (any number a line), in full scale 1.
#
#   od -An -v -f -j 44 out.wav | awk -v rate=48000 -f onsets.awk
#
# An onset is the first sample above -40 dB after at least 10 ms below it. Prints "onset INDEX"
# (counted from 0) for each, then "samples N", "sounding N" (samples above -40 dB) and "peak X".
# Set scale=32768 for 16-bit integers (od -d).
BEGIN {
  if (!rate) rate = 48000
  if (!scale) scale = 1
  level = 0.01 * scale
  quiet_needed = int(rate / 100)
  quiet = quiet_needed
  n = 0
  sounding = 0
  peak = 0
}
{
  for (i = 1; i <= NF; i++) {
    x = $i + 0
    if (x < 0) x = -x
    if (x > peak) peak = x
    if (x < level) {
      quiet++
    } else {
      if (quiet >= quiet_needed) print "onset", n
      quiet = 0
      sounding++
    }
    n++
  }
}
END {
  print "samples", n
  print "sounding", sounding
  printf "peak %.4f\n", peak / scale
}
