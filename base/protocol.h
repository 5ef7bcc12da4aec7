// Names of the environment protocol between the two instances.
//
// One executable plays two roles. The parent instance unpacks the payload into the
// target directory, starts a second copy of itself and waits for it; the child
// instance loads the main library from that directory and calls its run_code. The
// two copies talk only through these variables: the first two are read back by
// the launcher in both roles, the other three are for the application (the
// packed executable's folder, its full path, and the first argument as typed).
#pragma once

#define KAPRIX_ONEFILE_PARENT "KAPRIX_ONEFILE_PARENT"
#define KAPRIX_ONEFILE_START "KAPRIX_ONEFILE_START"
#define KAPRIX_ONEFILE_DIRECTORY "KAPRIX_ONEFILE_DIRECTORY"
#define KAPRIX_ONEFILE_EXECUTABLE "KAPRIX_ONEFILE_EXECUTABLE"
#define KAPRIX_ORIGINAL_ARGV0 "KAPRIX_ORIGINAL_ARGV0"

// Switches a user sets for either role (the child inherits them): a trace of
// what the launcher does (base/trace/trace.h), and no message boxes for the
// launcher's own errors, for unattended use (base/report/report_end.h).
#define KAPRIX_ONEFILE_TRACE "KAPRIX_ONEFILE_TRACE"
#define KAPRIX_ONEFILE_NO_BOXES "KAPRIX_ONEFILE_NO_BOXES"

// Base folders an administrator sets in place of what the packer stored (or
// of the default): where temp mode makes its run folders and where cache mode
// keeps its product folders (unpack/template/folder_template.h).
#define KAPRIX_ONEFILE_UNPACK_DIR "KAPRIX_ONEFILE_UNPACK_DIR"
#define KAPRIX_ONEFILE_CACHE_DIR "KAPRIX_ONEFILE_CACHE_DIR"

// Every variable of the launcher's own begins so, or is KAPRIX_ORIGINAL_ARGV0:
// the packer stores none of them for the application, since the launcher sets
// and reads them itself.
#define KAPRIX_ONEFILE_PREFIX "KAPRIX_ONEFILE_"
