// The resource section's directory tables; see resource_tree.h.
#include "tools/pack/image/pe/resource_tree.h"

#include "tools/pack/write/file_io.h"

// A strict ordering for sorting: equal triples come before neither one.
bool resource_before(const resource_blob& a, const resource_blob& b) {
  if (a.type != b.type) return a.type < b.type;
  if (a.id != b.id) return a.id < b.id;
  return a.language < b.language;
}

std::vector<unsigned char> resource_directories(const std::vector<resource_blob>& resources,
                                                std::uint64_t* entries_at) {
  struct node {
    std::uint32_t id;
    std::vector<std::size_t> children;  // indices into the next level, or leaves
  };
  std::vector<node> types;
  std::vector<node> names;
  // The input must be sorted, because only runs of equal types and ids share a node. A change of
  // type always opens a new name node, even when the id repeats the previous one.
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const resource_blob& r = resources[i];
    if (types.empty() || types.back().id != r.type) {
      types.push_back({r.type, {}});
      names.push_back({r.id, {}});
      types.back().children.push_back(names.size() - 1);
    } else if (names.back().id != r.id) {
      names.push_back({r.id, {}});
      types.back().children.push_back(names.size() - 1);
    }
    names.back().children.push_back(i);
  }
  // Root, then the type level's directories, then the name level's.
  const std::uint64_t root_size = 16 + 8 * types.size();
  std::vector<std::uint64_t> type_dir_at(types.size());
  std::uint64_t at = root_size;
  for (std::size_t t = 0; t < types.size(); ++t) {
    type_dir_at[t] = at;
    at += 16 + 8 * types[t].children.size();
  }
  std::vector<std::uint64_t> name_dir_at(names.size());
  for (std::size_t n = 0; n < names.size(); ++n) {
    name_dir_at[n] = at;
    at += 16 + 8 * names[n].children.size();
  }
  *entries_at = at;
  std::vector<unsigned char> out(at, 0);
  auto directory = [&](std::uint64_t where, const node& n, const std::vector<std::uint32_t>& ids,
                       const std::vector<std::uint32_t>& targets) {
    // Characteristics, time stamp and version stay zero; no named entries.
    store_u16le(&out[where + 14], static_cast<std::uint32_t>(n.children.size()));
    for (std::size_t c = 0; c < n.children.size(); ++c) {
      store_u32le(&out[where + 16 + 8 * c], ids[c]);
      store_u32le(&out[where + 20 + 8 * c], targets[c]);
    }
  };
  node root = {0, {}};
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> targets;
  for (std::size_t t = 0; t < types.size(); ++t) {
    root.children.push_back(t);
    ids.push_back(types[t].id);
    // The high bit marks a subdirectory. Offsets count from the start of the tables, which is
    // where the reader's resource_tree base points.
    targets.push_back(0x80000000u | static_cast<std::uint32_t>(type_dir_at[t]));
  }
  directory(0, root, ids, targets);
  for (std::size_t t = 0; t < types.size(); ++t) {
    ids.clear();
    targets.clear();
    for (std::size_t n : types[t].children) {
      ids.push_back(names[n].id);
      targets.push_back(0x80000000u | static_cast<std::uint32_t>(name_dir_at[n]));
    }
    directory(type_dir_at[t], types[t], ids, targets);
  }
  for (std::size_t n = 0; n < names.size(); ++n) {
    ids.clear();
    targets.clear();
    for (std::size_t leaf : names[n].children) {
      ids.push_back(resources[leaf].language);
      // Leaf i points at the data entry at `at` + 16 * i, without the high bit. The data entries
      // must therefore be written in the same order as `resources`.
      targets.push_back(static_cast<std::uint32_t>(at + 16 * leaf));
    }
    directory(name_dir_at[n], names[n], ids, targets);
  }
  return out;
}
