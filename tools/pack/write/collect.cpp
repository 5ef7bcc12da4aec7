// Folder walk for the payload writer. Uses the error_code forms of
// std::filesystem throughout so that every failure becomes a message that
// names the path, instead of an exception far from its cause.
#include "tools/pack/write/collect.h"

#include "tools/pack/write/entry_name.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Converts the path to UTF-8 and passes it through quoted_for_message, so a name with control
// characters or bytes that are not valid UTF-8 still shows up readably in an error.
std::string shown_path(const fs::path& p) {
  return quoted_for_message(p.u8string());
}

std::string shown_name(const std::u16string& name) {
  return quoted_for_message(entry_name_to_utf8(name));
}

}  // namespace

bool order_pack_files(std::vector<pack_file>* files, const std::u16string& main_name,
                      std::string* error) {
  // Clashes first: they are a property of the whole set, and a clash that
  // involves the main library is worth reporting as such.
  std::vector<std::pair<std::u16string, std::size_t>> keys;
  // Each fold key is paired with its index in `files`, so after sorting the keys a clash can still
  // name both original entries.
  keys.reserve(files->size());
  for (std::size_t i = 0; i < files->size(); ++i)
    keys.emplace_back(entry_name_fold_key((*files)[i].name), i);
  // Sorting puts equal fold keys next to each other, so one pass over neighbours finds every
  // clash; "Lib\\a.dll" and "lib\\A.dll" both fold to "LIB\\A.DLL".
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].first == keys[i - 1].first) {
      *error = "names " + shown_name((*files)[keys[i - 1].second].name) + " and " +
               shown_name((*files)[keys[i].second].name) +
               " differ only in case; on Windows they are the same file";
      return false;
    }
  }
  // Only the fold keys of files go in; folders have no entries of their own, so a folder is seen
  // only as a prefix of a file key.
  std::set<std::u16string> file_keys;
  for (const auto& k : keys) file_keys.insert(k.first);
  for (const auto& k : keys) {
    // Each backslash marks the end of one folder prefix; for the key "LIB\\SUB\\X.DLL" the
    // prefixes "LIB" and "LIB\\SUB" are looked up, and a file named "lib" would clash with the
    // first.
    for (std::size_t pos = k.first.find(u'\\'); pos != std::u16string::npos;
         pos = k.first.find(u'\\', pos + 1)) {
      auto hit = file_keys.find(k.first.substr(0, pos));
      if (hit != file_keys.end()) {
        *error = "file " + shown_name(*hit) + " and the folder of " +
                 shown_name((*files)[k.second].name) +
                 " differ only in case; on Windows they are the same path";
        return false;
      }
    }
  }

  // The main file is matched exactly, not by fold key, because the payload stores names as given.
  auto main_it = std::find_if(files->begin(), files->end(),
                              [&](const pack_file& f) { return f.name == main_name; });
  if (main_it == files->end()) {
    const std::u16string main_key = entry_name_fold_key(main_name);
    // This runs only when the exact match failed, to name an entry that differs from `main_name`
    // just in ASCII case.
    for (const pack_file& f : *files) {
      if (entry_name_fold_key(f.name) == main_key) {
        *error = "main file " + shown_name(main_name) +
                 " not found; names are "
                 "compared exactly, and there is " +
                 shown_name(f.name);
        return false;
      }
    }
    *error = "main file " + shown_name(main_name) + " is not among the files to pack";
    return false;
  }
  // The swap puts the main file at index 0, and the sort then starts at index 1, so the main file
  // stays first whatever its name.
  std::iter_swap(files->begin(), main_it);
  std::sort(files->begin() + 1, files->end(),
            [](const pack_file& a, const pack_file& b) { return a.name < b.name; });
  return true;
}

bool collect_pack_files(const fs::path& root, const std::string& main_text,
                        std::vector<pack_file>* files, std::vector<std::string>* warnings,
                        std::string* error) {
  std::u16string main_name;
  std::string why;
  // The main name is checked with both '/' and '\\' as separators before the folder is read, so a
  // bad name fails without touching the file system.
  if (!entry_name_from_text(main_text, "/\\", &main_name, &why)) {
    *error = "main file: " + why;
    return false;
  }

  std::error_code ec;
  const fs::file_status root_status = fs::status(root, ec);
  if (ec) {
    *error = "cannot read folder " + shown_path(root) + ": " + ec.message();
    return false;
  }
  if (!fs::is_directory(root_status)) {
    *error = shown_path(root) + " is not a folder";
    return false;
  }

  files->clear();
  // With directory_options::none the walk does not descend through links to folders, and a folder
  // it cannot open is reported through `ec`.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    *error = "cannot read folder " + shown_path(root) + ": " + ec.message();
    return false;
  }
  // increment(ec) reports errors through `ec` instead of throwing; the loop then breaks and the
  // check after the loop turns the error into a message.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    // symlink_status describes the link itself rather than its target, which is what lets links be
    // refused below.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) {
      *error = "cannot read " + shown_path(path) + ": " + ec.message();
      return false;
    }
    if (fs::is_symlink(st)) {
      *error = shown_path(path) +
               " is a symbolic link; links are not followed, "
               "copy what it points to into the folder instead";
      return false;
    }
    if (fs::is_directory(st)) {
      if (fs::is_empty(path, ec) && !ec)
        warnings->push_back("empty folder " + shown_path(path) +
                            " is not carried: the payload holds only files");
      // A failed emptiness check only drops the warning; clearing `ec` keeps it from being taken
      // for a failure of the walk.
      ec.clear();
      continue;
    }
    if (!fs::is_regular_file(st)) {
      *error = shown_path(path) + " is not a regular file (a pipe, socket or device)";
      return false;
    }
    std::vector<std::string> components;
    // Entries are always below `root`, so the relative path has no ".." parts; each part goes in
    // as UTF-8 for the name checks.
    for (const fs::path& part : path.lexically_relative(root))
      components.push_back(part.u8string());
    pack_file f;
    f.source = path;
    if (!entry_name_from_components(components, &f.name, &why)) {
      *error = why;
      return false;
    }
    f.size = fs::file_size(path, ec);
    if (ec) {
      *error = "cannot read the size of " + shown_path(path) + ": " + ec.message();
      return false;
    }
    files->push_back(f);
  }
  if (ec) {
    *error = "cannot read folder below " + shown_path(root) + ": " + ec.message();
    return false;
  }

  // When no collected file has the main name, the path is looked at directly; if something else
  // exists there, such as a folder, this more precise message is given, and otherwise
  // order_pack_files reports the file as missing.
  if (std::none_of(files->begin(), files->end(),
                   [&](const pack_file& f) { return f.name == main_name; })) {
    // Say what is there instead when that helps more than "not found".
    fs::path main_path = root;
    std::string rel = entry_name_to_utf8(main_name);
    // Entry names separate components with '\\', but '/' is a separator on every platform, so
    // u8path splits the name correctly everywhere.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    main_path /= fs::u8path(rel);
    const fs::file_status st = fs::symlink_status(main_path, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
      *error = "main file " + shown_path(main_path) + " is not a regular file";
      return false;
    }
  }
  return order_pack_files(files, main_name, error);
}
