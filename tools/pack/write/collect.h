// Gathering the files of an application folder into the list that the
// payload writer packs: names checked, the main library first, the rest in
// an order that does not depend on the file system's directory order, so the
// same folder always gives the same payload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct pack_file {
  std::filesystem::path source;  // where the bytes are read from
  std::u16string name;           // payload name, backslash separated
  std::uint64_t size = 0;        // size when collected; packing checks it again
};

// Orders `files` as the payload needs them: the entry named `main_name`
// first, then the others by name, comparing UTF-16 code units. Refuses names
// that Windows would take for the same path (equal but for ASCII case, or a
// file whose name is a folder of another entry), and a missing main file.
bool order_pack_files(std::vector<pack_file>* files, const std::u16string& main_name,
                      std::string* error);

// Every regular file below `root`, named relative to it. Symbolic links are
// refused rather than followed, so nothing outside `root` can be packed by
// accident; so are sockets, pipes and devices. Empty folders cannot be
// carried by the archive and are reported in `warnings`. `main_text` names
// the main file relative to `root`, with '/' or '\' between components.
bool collect_pack_files(const std::filesystem::path& root, const std::string& main_text,
                        std::vector<pack_file>* files, std::vector<std::string>* warnings,
                        std::string* error);
