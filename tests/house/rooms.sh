#!/usr/bin/env bash
# The house's rules that the build cannot see: the pure rooms of the platform (the PC's model, the
# synthesiser, the live engine) include only the standard library and rooms below them, and no
# system header; the system's own modules reach no system header either.
#   tests/house/rooms.sh SOURCE_DIR
set -uo pipefail
src=$1/src
status=0

# ROOM: the folders of src/ its quoted includes may name, besides itself.
declare -A below=(
  [platform/machine]=""
  [platform/synth]="platform/machine"
  [platform/engine]="platform/machine platform/synth"
)
for room in "${!below[@]}"; do
  allowed=("$room" ${below[$room]})
  while IFS= read -r line; do
    file=${line%%:*}
    include=${line#*:}
    case $include in
      *'<'*'intrin.h>'*) ;;  # the compiler's own vector instructions
      *'<'*'.h>'* | *'<'*'/'*'>'*)
        echo "rooms: $file includes the system header ${include#*#include }" >&2
        status=1 ;;
      *'"'*)
        target=${include#*\"}
        target=${target%\"*}
        ok=0
        for a in "${allowed[@]}"; do [[ $target == "$a"/* ]] && ok=1; done
        if ((!ok)); then
          echo "rooms: $file (in $room) includes $target, which is not below it" >&2
          status=1
        fi ;;
    esac
  done < <(grep -H '^#include' "$src/$room"/*.h "$src/$room"/*.cpp 2>/dev/null)
done

# Above the platform, the system itself: standard headers only.
for room in base console library sound shell playback patterns songs cli; do
  while IFS= read -r line; do
    echo "rooms: ${line%%:*} includes the system header ${line#*#include }" >&2
    status=1
  done < <(grep -rH '^#include <.*\(\.h\|/.*\)>' "$src/$room" 2>/dev/null | grep -v 'intrin\.h>')
done
((status == 0)) && echo "ok: the pure rooms and the system's modules include no system header"
exit $status
