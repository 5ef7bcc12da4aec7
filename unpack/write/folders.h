// Making the folders an entry's path needs, from several threads at once.
//
// Directories exist in the archive only as name components, so each entry's
// folders are made on demand. The folders made or found so far are remembered in a
// hashed set, so that an entry in a folder made before costs no system call and
// no walk along a list: each folder costs one CreateDirectoryW per run, however
// many files it holds (tens of thousands of small files stay linear).
#pragma once

#include "base/wide.h"

// Makes every missing folder above path, nearest first and upwards only while
// creation fails; true when path's folder exists afterwards. On false the
// calling thread's last error is that of the creation that failed last. Safe to
// call from several threads: two that make the same folder both see it made.
bool ensure_parent_directories(const wchar16* path);

// Takes path for a folder that exists (one made new by its owner).
void remember_made_directory(const wchar16* path);

// Forgets every folder but the target directory: after its contents were
// removed, they are made anew.
void forget_made_directories();
