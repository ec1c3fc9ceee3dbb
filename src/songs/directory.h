// The song directory: the 48 song slots in three columns, open, new, rename and delete.
#pragma once

#include "library/records.h"

namespace songs {

void song_directory(library::SongTable& songs);

}  // namespace songs
