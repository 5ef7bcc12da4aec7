// The stable folder: a cache-mode launcher packed with --stable-folder runs its
// application from one folder whose path is the same for every version,
// "<local application data>\<company>\<product>\onefile_app". Windows keys much
// of what a user sets up on a program's path (firewall rules, taskbar pins,
// autostart entries); a versioned folder changes that path with every update.
//
// The folder is checked as every cache folder is (completion record, files and
// sizes, owner). A start whose payload the folder does not hold gets its own
// build whole first, in the versioned cache folder as any cache-mode start does
// (unpack/cache/cache.h). Then, when no run holds the stable folder's lock and none
// holds the versioned folder's, it swaps: the versioned folder's files flushed
// to disk, the old stable folder renamed aside ("onefile_app.old"), the
// versioned folder renamed into place, the old one removed. Every step is one
// rename or happens to a folder nobody runs from, so whatever stops the swap
// (a crash, Task Manager, a power cut) leaves a whole version at the stable
// name or, between the two renames, a whole old version aside and a whole new
// one at its versioned name. The next start that holds the stable folder's lock
// alone finishes from there (interrupted_swap_finished): the old version back
// when nothing is at the stable name, the old one removed when the new is in
// place; a new version still at its versioned name is swapped in like any.
//
// While a run holds the stable folder (a run of the old version), a new version
// runs from its versioned folder, as cache mode does without the stable folder,
// and a later start swaps it in. Nothing moves a folder that a run holds: the
// locks are the only proof, since Wine lets a folder be renamed while files in
// it are open (Windows refuses).
#pragma once

#include <windows.h>
#include <stdint.h>

#include "base/wide.h"
#include "unpack/target_spec.h"

// The stable folder, expanded from stable_spec.
extern wchar16 stable_folder[target_directory_capacity];

// Called with the name of each step of a swap as it is passed ("staged": the
// new version is whole at its versioned name; "moved-aside": the old one is
// renamed aside; "moved-in": the new one is at the stable name, the old one not
// yet removed). Null in a launcher; the fault tests end the process there.
extern void (*stable_swap_step_hook)(const char* step);

// Readies the folder to run from, as prepare_cache_folder does (and with its
// reports), for a launcher packed with the stable folder: on return
// target_directory names the stable folder, or the versioned cache folder (or
// its staging folder) when the stable one holds another version in use, and
// this process holds that folder's lock. Below a chosen cache base when one
// applies (cache_base.h); else first where the variable LOCALAPPDATA points
// (see use_cache_folder_at_hint), then the shell's folder. A copy started
// by the application never swaps: it runs from the stable folder when that
// holds this build, else from the versioned one.
void prepare_stable_run(const unsigned char* payload, uint64_t payload_size, bool copy);

// Finishes a swap that stopped part way, the caller holding the stable
// folder's lock alone: with something at aside (the stable folder's path and
// stable_aside_suffix) and nothing at stable, renames it back; with both,
// removes aside (never following a link). True when nothing is left at aside.
bool interrupted_swap_finished(const wchar16* stable, const wchar16* aside);
