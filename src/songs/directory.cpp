// Placeholder until the song directory lands.
#include "songs/directory.h"

namespace songs {

void song_directory(library::SongTable&) {}

}  // namespace songs
