// The launcher's process manifest (RT_MANIFEST 1), set for the packed
// application: the execution level it asks for (--elevation) and its DPI
// awareness (--dpi). Windows reads both from the image of the process before
// any of its code runs, so an application cannot change them itself: a main
// library runs in a second instance of the launcher and is governed by the
// launcher's manifest, and only the packer can write it.
//
// The manifest is edited as text, in place: the level attribute of its one
// requestedExecutionLevel, and the DPI elements in its windowsSettings, one
// line each. The defaults (invoker, unaware) are what the launcher's own
// manifest says, so packing with them keeps its bytes as they are.
#pragma once

#include <string>
#include <vector>

enum class manifest_elevation { invoker, highest, admin };
enum class manifest_dpi { unaware, system, per_monitor };

struct manifest_choice {
  manifest_elevation elevation = manifest_elevation::invoker;
  manifest_dpi dpi = manifest_dpi::unaware;
};

// The option words ("invoker", "per-monitor", ...); false for any other word.
bool elevation_from_word(const std::string& word, manifest_elevation* elevation);
bool dpi_from_word(const std::string& word, manifest_dpi* dpi);
const char* elevation_word(manifest_elevation elevation);
const char* dpi_word(manifest_dpi dpi);
// The manifest's own value: asInvoker, highestAvailable, requireAdministrator.
const char* elevation_level(manifest_elevation elevation);

// `manifest` with `choice` written into it, in `*out`. False with `error` when
// the manifest lacks what is to be set (exactly one requestedExecutionLevel
// with a level, and one windowsSettings element).
bool rewrite_manifest(const std::vector<unsigned char>& manifest, const manifest_choice& choice,
                      std::vector<unsigned char>* out, std::string* error);

// What a manifest asks for, read back as the packer writes it (and as the
// values Windows documents: dpiAwareness before dpiAware, none of them
// unaware). False with `error` for a level or a DPI value it does not know.
bool read_manifest(const std::vector<unsigned char>& manifest, manifest_choice* choice,
                   std::string* error);
