// Paths as the file system compares them, letter case folded, and the names one
// indexed unpacking has made.
//
// Windows takes "Data\Same.txt" and "DATA\same.TXT" for one file, and "/" for a
// separator. Reading the stream, the later of two such entries replaces the
// earlier; on several threads the order is not kept, so the parallel unpacking
// claims every name it makes here first: a name met again, or a file where a
// folder was made (or the other way round), ends the attempt, and the stream is
// read instead. The check is made here rather than left to the system because
// under Wine two threads can make "data" and "DATA" side by side: Wine looks the
// case up before it asks for the creation, and the two do not happen at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/wide.h"

// The unit in upper case by the system's own table (RtlUpcaseUnicodeChar, the
// one the file system uses), "/" as "\".
wchar16 folded_unit(wchar16 unit);

// FNV-1a-64 of the folded units of text.
uint64_t folded_hash(const wchar16* text);

// True when a and b are the same path to the file system.
bool folded_equal(const wchar16* a, const wchar16* b);

// Claims an entry's name (relative to the target directory) for a file, and its
// folders for folders; false when one of them was claimed already as something
// else, the file already, or there is no memory. Names are compared by hash: a
// collision only makes the unpacking read the stream. Safe from any thread.
bool claim_entry_name(const wchar16* name);

// Forgets every claim (at the start and the end of an unpacking).
void forget_entry_names();
