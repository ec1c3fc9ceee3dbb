// The links between patterns and songs: a song's module names its pattern by slot number and by name.
#pragma once

#include "library/records.h"

namespace library {

// The first named pattern slot whose name is exactly name; 0 when there is none.
int slot_named(const PatternTable& patterns, const Name& name);

// Points the module at pattern slot number, by number and by that slot's name.
void link_module(ModuleRecord& module, const PatternTable& patterns, int number);

// Names pattern slot; every module holding the slot's number takes the new name, in use or not.
void rename_pattern(PatternTable& patterns, SongTable& songs, int slot, const Name& name);

// True when a named song has a module holding the slot's number.
bool pattern_employed(const SongTable& songs, int slot);

// Removes pattern slot: the slots after it move up one, the last becomes empty, and every module
// in use finds its pattern again by name. A name that matches no slot (only from a file that
// breaks the invariants) keeps its number.
void remove_pattern(PatternTable& patterns, SongTable& songs, int slot);

// Removes song slot: the slots after it move up one, the last becomes empty.
void remove_song(SongTable& songs, int slot);

// Moves the named slots of both tables to the front, in their order, the unnamed ones after them
// in theirs; every module's pattern number (0 stays 0) follows its slot to the slot's new number.
// Tables whose named slots already run from slot 1 stay as they are.
void pack_library(PatternTable& patterns, SongTable& songs);

}  // namespace library
