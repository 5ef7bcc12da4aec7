// Where the kit's prebuilt launchers are: the folder --kit names, or found
// from where kaprix-pack itself lies (installed, in the Windows build tree, or
// run from the host build tree).
#pragma once

#include <filesystem>
#include <string>

// The kit's launcher.exe, or launcher-console.exe when console: in kit when it
// is not empty, else beside this executable as installed or built. False with
// `error` naming every place looked at.
bool default_launcher(bool console, const std::filesystem::path& kit,
                      std::filesystem::path* launcher, std::string* error);
