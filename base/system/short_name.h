// Which folder names are their own short (8.3) form.
//
// Shortening a path asks the file system for the short name of each folder on
// the way, one directory query per folder. A name that already is a valid 8.3
// name has no other short name: Windows keeps it as written, so it needs no
// query. Kept apart from the queries so that it builds and is tested on the
// host too.
#pragma once

#include "base/wide.h"

// True when the length units at name form a name that is its own short form:
// one to eight characters, optionally a dot and one to three more, each an
// ASCII letter or digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~. Anything
// else (spaces, a second dot, a leading or trailing dot, other characters,
// anything beyond ASCII) is false: such a name is looked up, so a false
// answer only costs a query, never a wrong name.
bool name_is_own_short_form(const wchar16* name, size_t length);
