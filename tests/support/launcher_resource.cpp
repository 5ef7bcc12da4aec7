// Payload replacement in launcher copies (see launcher_resource.h).
//
// Wine's UpdateResourceW cannot delete a single resource (a NULL update
// leaves it in place) and refuses zero-length data, so the copy is rebuilt
// instead: every resource of the base except RCDATA 27 is read, the copy's
// resources are all dropped (BeginUpdateResourceW with TRUE), and the saved
// ones are written back with the new payload. An empty payload is written as
// one byte and its directory entry's size then patched to zero in the file.
#include "launcher_resource.h"

#include <cstring>
#include <vector>

#include "process.h"
#include "test_files.h"

namespace kaprix_test {

namespace {

// The language id for every resource this file writes, for the only payload variant the read-back
// accepts and for the directory entry that gets patched.
const WORD neutral_language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
const WORD rcdata_type = 10;  // RT_RCDATA

// A resource type or name: an integer id or a string.
struct ResourceId {
  // A default ResourceId is the integer 0.
  bool is_int = true;
  WORD id = 0;
  std::wstring text;

  // The string form is copied into text, so the saved id stays usable after the enumeration
  // callback that supplied the pointer has returned.
  static ResourceId from(LPCWSTR p) {
    ResourceId r;
    if (IS_INTRESOURCE(p)) {
      r.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p));
    } else {
      r.is_int = false;
      r.text = p;
    }
    return r;
  }
  // For a string id the pointer is valid only while this object lives and text is unchanged.
  LPCWSTR pointer() const {
    return is_int ? MAKEINTRESOURCEW(id) : text.c_str();
  }
  // A string-named resource never matches an integer id, even if its text spells the number.
  bool is(WORD want) const {
    return is_int && id == want;
  }
  std::string describe() const {
    return is_int ? std::to_string(id) : "'" + utf8(text) + "'";
  }
};

// Ids of different kinds never match; string ids compare exactly, with case significant.
bool same_id(const ResourceId& a, const ResourceId& b) {
  return a.is_int == b.is_int && (a.is_int ? a.id == b.id : a.text == b.text);
}

// One language variant of one resource; the bytes are kept in a std::string, so they may be empty
// or contain zero bytes.
struct SavedResource {
  ResourceId type;
  ResourceId name;
  WORD language = 0;
  std::string data;
};

// State shared by the three nested enumeration callbacks through their LONG_PTR parameter:
// save_type sets type, then save_name sets name, before save_language reads both; ok set to false
// stops every level.
struct Walk {
  HMODULE module;
  std::vector<SavedResource>* saved;
  ResourceId type;
  ResourceId name;
  bool ok;
  std::string* error;
};

// Copies one language variant's bytes; a resource of size zero is accepted even when LockResource
// yields no pointer.
BOOL CALLBACK save_language(HMODULE module, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  Walk* w = reinterpret_cast<Walk*>(param);
  SavedResource r;
  r.type = w->type;
  r.name = w->name;
  r.language = language;
  HRSRC info = FindResourceExW(module, w->type.pointer(), w->name.pointer(), language);
  HGLOBAL loaded = info ? LoadResource(module, info) : NULL;
  const void* bytes = loaded ? LockResource(loaded) : NULL;
  DWORD size = info ? SizeofResource(module, info) : 0;
  if (!info || (!bytes && size)) {
    DWORD e = GetLastError();
    *w->error = "cannot read resource " + w->type.describe() + "/" + w->name.describe() + ": " +
                describe_error(e);
    w->ok = false;
    return FALSE;
  }
  r.data.assign(static_cast<const char*>(bytes), size);
  w->saved->push_back(r);
  return TRUE;
}

// The result of EnumResourceLanguagesW is ignored, and returning w->ok is what stops the name
// enumeration after a failed read.
BOOL CALLBACK save_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  Walk* w = reinterpret_cast<Walk*>(param);
  w->name = ResourceId::from(name);
  EnumResourceLanguagesW(module, type, name, save_language, param);
  return w->ok;
}

// Returning w->ok stops the type enumeration once any inner callback has failed.
BOOL CALLBACK save_type(HMODULE module, LPWSTR type, LONG_PTR param) {
  Walk* w = reinterpret_cast<Walk*>(param);
  w->type = ResourceId::from(type);
  EnumResourceNamesW(module, type, save_name, param);
  return w->ok;
}

// The module is mapped for reading its resources only, so none of its code runs.
HMODULE load_as_data(const std::wstring& exe, std::string* error) {
  HMODULE module =
      LoadLibraryExW(exe.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    DWORD e = GetLastError();
    *error = "cannot load '" + utf8(exe) + "' as data: " + describe_error(e);
  }
  return module;
}

// Every resource of EXE, in enumeration order.
bool read_all_resources(const std::wstring& exe, std::vector<SavedResource>* saved,
                        std::string* error) {
  // If the file has no resources, no callback runs and w.ok stays true, so the result is an empty
  // list and true.
  saved->clear();
  HMODULE module = load_as_data(exe, error);
  if (!module) return false;
  Walk w = {module, saved, ResourceId(), ResourceId(), true, error};
  EnumResourceTypesW(module, save_type, reinterpret_cast<LONG_PTR>(&w));
  FreeLibrary(module);
  return w.ok;
}

bool is_payload(const SavedResource& r) {
  return r.type.is(rcdata_type) && r.name.is(payload_resource_id);
}

// Little-endian: bytes 01 02 03 04 at AT give 0x04030201. There is no bounds check, so callers
// must check AT + 4 against the size first.
uint32_t read32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

uint16_t read16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Sets the size in the resource directory entry of RCDATA 27 (neutral) to
// zero, straight in the file's bytes.
bool patch_payload_size_to_zero(const std::wstring& exe, std::string* error) {
  // The file is edited as a byte string and written back whole, after each header offset has been
  // checked against its size.
  std::string b;
  if (!read_file(exe, &b, error)) return false;
  auto fail = [&](const char* why) {
    *error = std::string("cannot patch the payload size in '") + utf8(exe) + "': " + why;
    return false;
  };
  // The DOS header takes 0x40 bytes, and the offset of the PE signature is stored at 0x3C.
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return fail("no DOS header");
  size_t nt = read32(b, 0x3C);
  // 24 bytes are the 4-byte signature plus the 20-byte file header.
  if (nt + 24 > b.size() || b.compare(nt, 4, std::string("PE\0\0", 4)) != 0)
    return fail("no PE header");
  size_t file_header = nt + 4;
  // The section count is at +2 in the file header, and the size of the optional header is at +16.
  uint16_t sections = read16(b, file_header + 2);
  uint16_t optional_size = read16(b, file_header + 16);
  size_t optional = file_header + 20;
  if (optional + optional_size > b.size()) return fail("truncated headers");
  uint16_t magic = read16(b, optional);
  // 0x20B marks a PE32+ optional header, whose data directories start 112 bytes in; otherwise they
  // start 96 bytes in.
  size_t directories = optional + (magic == 0x20B ? 112 : 96);
  // Each data directory takes 8 bytes, and index 2 is the resource table, so three entries must
  // fit.
  if (directories + 3 * 8 > optional + optional_size) return fail("no resource directory");
  uint32_t resource_rva = read32(b, directories + 2 * 8);
  size_t section_table = optional + optional_size;
  if (section_table + sections * 40u > b.size()) return fail("truncated section table");
  // Translates an RVA into a file offset through the section that holds it.
  auto offset_of = [&](uint32_t rva, size_t* offset) {
    // Each section header is 40 bytes, with VirtualAddress at +12, SizeOfRawData at +16 and
    // PointerToRawData at +20; an RVA past a section's raw data is not found.
    for (uint16_t i = 0; i < sections; ++i) {
      size_t s = section_table + i * 40u;
      uint32_t va = read32(b, s + 12), raw_size = read32(b, s + 16), raw = read32(b, s + 20);
      if (rva >= va && rva < va + raw_size) {
        *offset = raw + (rva - va);
        return *offset < b.size();
      }
    }
    return false;
  };
  size_t root = 0;
  if (resource_rva == 0 || !offset_of(resource_rva, &root))
    return fail("resource section not found");
  // Finds the entry with integer id ID in the directory at DIR (an offset
  // relative to the resource root); yields its target offset and kind.
  auto find_entry = [&](size_t dir, uint16_t id, size_t* target, bool* is_dir) {
    // Each directory has a 16-byte header holding the counts of named and id entries, followed by
    // 8-byte entries. Entries whose name has the high bit set are strings and never match, and a
    // target with the high bit set is a subdirectory.
    size_t at = root + dir;
    if (at + 16 > b.size()) return false;
    size_t named = read16(b, at + 12), ids = read16(b, at + 14);
    for (size_t k = 0; k < named + ids; ++k) {
      size_t e = at + 16 + k * 8;
      if (e + 8 > b.size()) return false;
      uint32_t name = read32(b, e), to = read32(b, e + 4);
      if ((name & 0x80000000u) == 0 && name == id) {
        *is_dir = (to & 0x80000000u) != 0;
        *target = to & 0x7FFFFFFFu;
        return true;
      }
    }
    return false;
  };
  // The lookup goes type, then name, then language. The first two entries must be subdirectories,
  // and the third must be a data entry.
  size_t level1 = 0, level2 = 0, data_entry = 0;
  bool dir1 = false, dir2 = false, dir3 = true;
  if (!find_entry(0, rcdata_type, &level1, &dir1) || !dir1 ||
      !find_entry(level1, payload_resource_id, &level2, &dir2) || !dir2 ||
      !find_entry(level2, neutral_language, &data_entry, &dir3) || dir3)
    return fail("RCDATA 27 not found in the directory");
  // The data entry offset is relative to the resource root, and the size field follows the 4-byte
  // data RVA.
  size_t size_field = root + data_entry + 4;
  if (size_field + 4 > b.size()) return fail("data entry outside the file");
  // The one placeholder byte stays in the file, but the entry no longer counts it as part of the
  // resource.
  std::memset(&b[size_field], 0, 4);
  return write_file(exe, b, error);
}

// Only the type and integer id are compared, so every language variant of a matching base resource
// is dropped.
bool replaced_by(const SavedResource& r, const std::vector<ExtraResource>& extras) {
  for (const ExtraResource& e : extras)
    if (r.type.is(e.type) && r.name.is(e.id)) return true;
  return false;
}

// A null PAYLOAD leaves the copy with no RCDATA 27 at all, which is different from an empty
// payload.
bool rewrite_payload(const std::wstring& base_exe, const std::wstring& out_exe,
                     const std::string* payload, const std::vector<ExtraResource>& extras,
                     std::string* error) {
  std::vector<SavedResource> all;
  if (!read_all_resources(base_exe, &all, error)) return false;
  std::vector<SavedResource> kept;
  // The base payload is always left out, and any base resource an extra replaces is left out too.
  for (const SavedResource& r : all)
    if (!is_payload(r) && !replaced_by(r, extras)) kept.push_back(r);
  // The extra resources are written and read back like the kept ones.
  for (const ExtraResource& e : extras) {
    SavedResource r;
    r.type.id = e.type;
    r.name.id = e.id;
    // Extras are written language neutral, whatever languages the replaced base resource had.
    r.language = neutral_language;
    r.data = e.data;
    kept.push_back(r);
  }

  // FALSE lets the copy overwrite an existing OUT_EXE.
  if (!CopyFileW(base_exe.c_str(), out_exe.c_str(), FALSE)) {
    DWORD e = GetLastError();
    *error =
        "cannot copy '" + utf8(base_exe) + "' to '" + utf8(out_exe) + "': " + describe_error(e);
    return false;
  }
  // TRUE drops every resource in the copy, so only what is written below remains.
  HANDLE update = BeginUpdateResourceW(out_exe.c_str(), TRUE);
  if (!update) {
    DWORD e = GetLastError();
    *error = "BeginUpdateResourceW '" + utf8(out_exe) + "': " + describe_error(e);
    // The partial copy is removed so no half-made launcher is left behind.
    DeleteFileW(out_exe.c_str());
    return false;
  }
  bool ok = true;
  // Writing stops at the first failure, and error keeps that resource's description.
  for (const SavedResource& r : kept) {
    if (!UpdateResourceW(update, r.type.pointer(), r.name.pointer(), r.language,
                         const_cast<char*>(r.data.data()), static_cast<DWORD>(r.data.size()))) {
      DWORD e = GetLastError();
      *error = "cannot write back resource " + r.type.describe() + "/" + r.name.describe() + " (" +
               std::to_string(r.data.size()) + " bytes): " + describe_error(e);
      ok = false;
      break;
    }
  }
  // Only a non-null payload can be empty; a null one means no payload at all.
  const bool empty_payload = payload && payload->empty();
  if (ok && payload) {
    // The single byte is written in place of zero-length data, and its size is set to zero after
    // the file is written.
    static char placeholder = 0;
    void* data =
        empty_payload ? static_cast<void*>(&placeholder) : const_cast<char*>(payload->data());
    DWORD size = empty_payload ? 1 : static_cast<DWORD>(payload->size());
    if (!UpdateResourceW(update, MAKEINTRESOURCEW(rcdata_type),
                         MAKEINTRESOURCEW(payload_resource_id), neutral_language, data, size)) {
      DWORD e = GetLastError();
      *error = "UpdateResourceW with " + std::to_string(payload->size()) +
               " bytes: " + describe_error(e);
      ok = false;
    }
  }
  // On failure the update is discarded (TRUE). An error from EndUpdateResourceW replaces the
  // message only if nothing failed before, so the first error is kept.
  if (!EndUpdateResourceW(update, ok ? FALSE : TRUE) && ok) {
    DWORD e = GetLastError();
    *error = "EndUpdateResourceW '" + utf8(out_exe) + "': " + describe_error(e);
    ok = false;
  }
  // The patch must come after EndUpdateResourceW, because the size field exists only once the file
  // has been rewritten.
  if (ok && empty_payload) ok = patch_payload_size_to_zero(out_exe, error);
  if (!ok) {
    DeleteFileW(out_exe.c_str());
    return false;
  }

  // Read everything back: the payload as intended, every other resource
  // unchanged and nothing else.
  std::vector<SavedResource> after;
  // Each resource is checked against the expected set using the same reader that collected them
  // from the base.
  if (!read_all_resources(out_exe, &after, error)) return false;
  size_t payloads = 0, others = 0;
  bool same = true;
  for (const SavedResource& r : after) {
    if (is_payload(r)) {
      ++payloads;
      // A payload read back when PAYLOAD is null, or one in another language, makes the result
      // differ.
      same = same && payload && r.language == neutral_language && r.data == *payload;
    } else {
      bool found = false;
      // Each read-back resource needs an identical kept entry. The count check below catches
      // duplicates or lost entries that this search alone would miss.
      for (const SavedResource& k : kept)
        found = found || (same_id(k.type, r.type) && same_id(k.name, r.name) &&
                          k.language == r.language && k.data == r.data);
      same = same && found;
      ++others;
    }
  }
  // For example, a base with five resources including RCDATA 27, plus one new extra, gives four
  // kept plus one extra. The read-back must then show exactly one payload and five others.
  if (!same || payloads != (payload ? 1u : 0u) || others != kept.size()) {
    *error = "resources read back from '" + utf8(out_exe) +
             "' differ: " + std::to_string(payloads) + " payload variant(s), " +
             std::to_string(others) + " other resource(s) where " + std::to_string(kept.size()) +
             " were kept";
    DeleteFileW(out_exe.c_str());
    return false;
  }
  return true;
}

}  // namespace

// The outputs are reset first, so an unreadable file leaves them as absent, empty and zero.
bool read_payload_resource(const std::wstring& exe, bool* present, std::string* payload,
                           int* languages, std::string* error) {
  *present = false;
  payload->clear();
  *languages = 0;
  std::vector<SavedResource> all;
  if (!read_all_resources(exe, &all, error)) return false;
  // The launcher looks the resource up without a language; report the
  // neutral variant if there, else the first one.
  bool have_neutral = false;
  for (const SavedResource& r : all) {
    if (!is_payload(r)) continue;
    ++*languages;
    // The first variant is taken, and a later neutral one replaces it once. With variants 1033,
    // neutral and 1031, the neutral data is reported and languages is 3.
    if (!*present || (!have_neutral && r.language == neutral_language)) {
      *payload = r.data;
      have_neutral = r.language == neutral_language;
    }
    *present = true;
  }
  return true;
}

bool make_launcher_with_payload(const std::wstring& base_exe, const std::wstring& out_exe,
                                const std::string& payload, std::string* error) {
  // No extras: the base's other resources are kept unchanged.
  return rewrite_payload(base_exe, out_exe, &payload, {}, error);
}

bool make_launcher_with_resources(const std::wstring& base_exe, const std::wstring& out_exe,
                                  const std::string& payload,
                                  const std::vector<ExtraResource>& extras, std::string* error) {
  return rewrite_payload(base_exe, out_exe, &payload, extras, error);
}

bool make_launcher_without_payload(const std::wstring& base_exe, const std::wstring& out_exe,
                                   std::string* error) {
  // With a null payload, the read-back succeeds only if no RCDATA 27 remains.
  return rewrite_payload(base_exe, out_exe, NULL, {}, error);
}

bool make_launcher_with_settings(const std::wstring& base_exe, const std::wstring& out_exe,
                                 const std::string& payload, const std::string& settings,
                                 std::string* error) {
  // The settings go in as a language-neutral RCDATA 28, replacing every base variant of that id.
  return rewrite_payload(base_exe, out_exe, &payload,
                         {{rcdata_type, settings_resource_id, settings}}, error);
}

// All values are 16-bit little-endian. Lengths count UTF-16 units without the terminating zero,
// and each text ends in a zero unit. Counts and lengths above 65,535 are truncated by the masking
// in u16.
std::string settings_record_bytes(const SettingsRecord& record) {
  std::string out = "KXS2";
  auto u16 = [&](size_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto text = [&](const std::wstring& t) {
    for (wchar_t unit : t) u16(static_cast<unsigned short>(unit));
    u16(0);
  };
  u16(record.mode);
  u16(record.entry_kind);
  u16(record.company.size());
  u16(record.product.size());
  u16(record.version.size());
  u16(record.arguments.size());
  // The 32-bit flags are written as two halves, low half first.
  u16(record.flags & 0xFFFF);
  u16(record.flags >> 16);
  u16(record.variables.size());
  u16(record.working_folder);
  text(record.company);
  text(record.product);
  text(record.version);
  // Each argument, and then each variable, is written as its length followed by its
  // zero-terminated text.
  for (const std::vector<std::wstring>* texts : {&record.arguments, &record.variables}) {
    for (const std::wstring& t : *texts) {
      u16(t.size());
      text(t);
    }
  }
  // The tag advances even for an empty folder, so cache_dir is always tag 2, with or without an
  // unpack_dir before it.
  unsigned tag = 1;
  for (const std::wstring* folder : {&record.unpack_dir, &record.cache_dir}) {
    if (!folder->empty()) {
      u16(tag);
      u16(folder->size());
      text(*folder);
    }
    tag++;
  }
  return out;
}

}  // namespace kaprix_test
