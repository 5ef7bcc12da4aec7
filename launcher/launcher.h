// The launcher's chief header: the startup values every stage may read, and the
// shared operations (bounded strings, environment, error reports).
//
// One executable plays two roles. The parent instance unpacks the payload into the
// target directory, starts a second copy of itself and waits for it; the child
// instance loads the main library from that directory and calls its run_code. The
// two copies talk only through four environment variables.
#pragma once

#include "launcher/bounded.h"
#include "launcher/environment.h"
#include "launcher/process_end.h"
#include "launcher/report.h"
#include "launcher/wide.h"

// The runtime's split of the command line (no wildcard expansion), taken at entry
// and never changed; handed unchanged to run_code in the child.
extern int argc;
extern wchar16** argv;

// Compiled-in texts; the same settings feed the version resource.
extern const wchar16 company_name[];
extern const wchar16 product_name[];
extern const wchar16 product_version[];

// Names of the environment protocol between the two instances.
#define KAPRIX_ONEFILE_PARENT "KAPRIX_ONEFILE_PARENT"
#define KAPRIX_ONEFILE_START "KAPRIX_ONEFILE_START"
#define KAPRIX_ONEFILE_DIRECTORY "KAPRIX_ONEFILE_DIRECTORY"
#define KAPRIX_ORIGINAL_ARGV0 "KAPRIX_ORIGINAL_ARGV0"
