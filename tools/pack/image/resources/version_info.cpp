// VERSIONINFO blocks: each node is a length, a value length, a type (1 text, 0
// binary), a key in UTF-16 with its zero unit, padding to a 4-byte boundary, the
// value, padding, then the child nodes, each starting on a 4-byte boundary.
#include "tools/pack/image/resources/version_info.h"

#include "tools/pack/write/file_io.h"

#include <algorithm>

namespace {

// VS_FIXEDFILEINFO's constant fields.
constexpr std::uint32_t fixed_signature = 0xFEEF04BD;
constexpr std::uint32_t fixed_struct_version = 0x00010000;
constexpr std::uint32_t flags_mask = 0x3F;          // VS_FFI_FILEFLAGSMASK
constexpr std::uint32_t os_nt_windows32 = 0x40004;  // VOS_NT_WINDOWS32
constexpr std::uint32_t type_application = 1;       // VFT_APP

void pad4(std::vector<unsigned char>* out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

void put_units(std::vector<unsigned char>* out, const std::u16string& text) {
  for (char16_t unit : text) {
    out->push_back(static_cast<unsigned char>(unit & 0xFF));
    out->push_back(static_cast<unsigned char>(unit >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

// One node; `value` is its value bytes, `value_length` what its header says
// (units for text, bytes for binary), `children` the child nodes laid out
// already, each padded to 4 bytes but the last.
std::vector<unsigned char> node(const std::u16string& key, int type,
                                const std::vector<unsigned char>& value, std::uint32_t value_length,
                                const std::vector<std::vector<unsigned char>>& children) {
  std::vector<unsigned char> out(6, 0);
  put_units(&out, key);
  pad4(&out);
  out.insert(out.end(), value.begin(), value.end());
  for (const std::vector<unsigned char>& child : children) {
    pad4(&out);
    out.insert(out.end(), child.begin(), child.end());
  }
  store_u16le(&out[0], static_cast<std::uint32_t>(out.size()));
  store_u16le(&out[2], value_length);
  store_u16le(&out[4], static_cast<std::uint32_t>(type));
  return out;
}

std::vector<unsigned char> text_node(const std::u16string& key, const std::u16string& text) {
  std::vector<unsigned char> value;
  put_units(&value, text);
  // The value length counts units, the zero unit included.
  return node(key, 1, value, static_cast<std::uint32_t>(text.size() + 1), {});
}

}  // namespace

bool parse_version_text(const std::string& text, std::uint16_t numbers[4], std::string* error) {
  *error = "version '" + text + "' is not four numbers of 0..65535 separated by dots (A.B.C.D)";
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    std::uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
      value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++at;
    }
    const bool leading_zero = at - start > 1 && text[start] == '0';
    if (at == start || leading_zero || value > 65535) return false;
    numbers[i] = static_cast<std::uint16_t>(value);
  }
  if (at != text.size()) return false;
  error->clear();
  return true;
}

std::vector<unsigned char> build_version_resource(const version_texts& texts) {
  std::vector<unsigned char> fixed(52, 0);
  const std::uint32_t most =
      (static_cast<std::uint32_t>(texts.numbers[0]) << 16) | texts.numbers[1];
  const std::uint32_t least =
      (static_cast<std::uint32_t>(texts.numbers[2]) << 16) | texts.numbers[3];
  store_u32le(&fixed[0], fixed_signature);
  store_u32le(&fixed[4], fixed_struct_version);
  store_u32le(&fixed[8], most);  // file version
  store_u32le(&fixed[12], least);
  store_u32le(&fixed[16], most);  // product version
  store_u32le(&fixed[20], least);
  store_u32le(&fixed[24], flags_mask);
  store_u32le(&fixed[28], 0);  // flags
  store_u32le(&fixed[32], os_nt_windows32);
  store_u32le(&fixed[36], type_application);
  // Subtype and the file date stay zero: the same inputs give the same bytes.

  const std::u16string internal = texts.product + u" v_" + texts.version;
  const std::vector<std::vector<unsigned char>> strings = {
      text_node(u"CompanyName", texts.company),
      text_node(u"FileDescription", texts.description),
      text_node(u"FileVersion", texts.file_version.empty() ? texts.version : texts.file_version),
      text_node(u"InternalName", internal),
      text_node(u"LegalCopyright", texts.copyright),
      text_node(u"OriginalFilename", internal + u".exe"),
      text_node(u"ProductName", texts.product),
      text_node(u"ProductVersion",
                texts.product_version.empty() ? texts.version : texts.product_version)};
  // Language neutral (0000), Unicode (04B0, code page 1200).
  const std::vector<unsigned char> table = node(u"000004B0", 1, {}, 0, strings);
  const std::vector<unsigned char> string_info = node(u"StringFileInfo", 1, {}, 0, {table});
  std::vector<unsigned char> translation(4, 0);
  store_u16le(&translation[0], 0x0000);
  store_u16le(&translation[2], 1200);
  const std::vector<unsigned char> var = node(u"Translation", 0, translation, 4, {});
  const std::vector<unsigned char> var_info = node(u"VarFileInfo", 1, {}, 0, {var});
  return node(u"VS_VERSION_INFO", 0, fixed, 52, {string_info, var_info});
}

namespace {

std::size_t align4(std::size_t at) {
  return (at + 3) / 4 * 4;
}

// One node of a VERSIONINFO block as read: where it ends, its key, where its
// value begins and what its header says of it. Offsets count from the start
// of the resource, whose data is 4-byte aligned, as every node is.
struct version_node {
  std::size_t end = 0;
  std::u16string key;
  std::size_t value_at = 0;
  std::uint32_t value_length = 0;
};

std::string at_text(std::size_t at) {
  return "the node at offset " + std::to_string(at);
}

// Reads the node at `at`, which must end by `limit` (its parent's end).
// A node of length 0 is padding: `*padding` is set and nothing else read.
bool read_node(const std::vector<unsigned char>& data, std::size_t at, std::size_t limit,
               version_node* node, bool* padding, std::string* error) {
  *padding = false;
  if (at + 2 > limit) {
    *padding = true;
    return true;
  }
  const std::size_t length = load_u16le(&data[at]);
  if (length == 0) {
    *padding = true;
    return true;
  }
  if (length < 6 || length > limit - at) {
    *error = at_text(at) + " is " + std::to_string(length) + " bytes long; its parent leaves " +
             std::to_string(limit - at);
    return false;
  }
  node->end = at + length;
  node->value_length = load_u16le(&data[at + 2]);
  node->key.clear();
  std::size_t p = at + 6;
  for (;;) {
    if (p + 2 > node->end) {
      *error = at_text(at) + " has a key without its zero unit";
      return false;
    }
    const char16_t unit = static_cast<char16_t>(load_u16le(&data[p]));
    p += 2;
    if (unit == 0) break;
    node->key.push_back(unit);
  }
  node->value_at = std::min(align4(p), node->end);
  return true;
}

// The children of a node, which begin at `from` and end with it at `end`.
bool read_children(const std::vector<unsigned char>& data, std::size_t from, std::size_t end,
                   std::vector<version_node>* children, std::string* error) {
  children->clear();
  for (std::size_t at = align4(from); at < end;) {
    version_node child;
    bool padding = false;
    if (!read_node(data, at, end, &child, &padding, error)) return false;
    if (padding) break;
    children->push_back(child);
    at = align4(child.end);
  }
  return true;
}

bool same_key(const std::u16string& key, const char16_t* name) {
  std::size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i >= key.size()) return false;
    char16_t a = key[i];
    char16_t b = name[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return i == key.size();
}

// A text value: the units from the value's start to its first zero unit or
// the node's end (resource compilers disagree on whether the header's value
// length counts units or bytes, so it is not used), without blanks around it.
std::u16string text_value(const std::vector<unsigned char>& data, const version_node& node) {
  std::u16string text;
  if (node.value_length == 0) return text;
  for (std::size_t p = node.value_at; p + 2 <= node.end; p += 2) {
    const char16_t unit = static_cast<char16_t>(load_u16le(&data[p]));
    if (unit == 0) break;
    text.push_back(unit);
  }
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return std::u16string();
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

}  // namespace

bool read_version_resource(const std::vector<unsigned char>& data, version_found* found,
                           std::string* error) {
  *found = version_found();
  version_node root;
  bool padding = false;
  if (!read_node(data, 0, data.size(), &root, &padding, error)) return false;
  if (padding || !same_key(root.key, u"VS_VERSION_INFO")) {
    *error = "it does not begin with a VS_VERSION_INFO node";
    return false;
  }
  std::size_t children_from = root.value_at;
  if (root.value_length != 0) {
    if (root.value_length < 52 || root.value_at + 52 > root.end) {
      *error = "its fixed part is " + std::to_string(root.value_length) + " bytes, not 52";
      return false;
    }
    const unsigned char* fixed = &data[root.value_at];
    if (load_u32le(fixed) != fixed_signature) {
      *error = "its fixed part lacks the signature 0xFEEF04BD";
      return false;
    }
    const std::uint32_t most = load_u32le(fixed + 8);
    const std::uint32_t least = load_u32le(fixed + 12);
    found->has_numbers = true;
    found->numbers[0] = static_cast<std::uint16_t>(most >> 16);
    found->numbers[1] = static_cast<std::uint16_t>(most & 0xFFFF);
    found->numbers[2] = static_cast<std::uint16_t>(least >> 16);
    found->numbers[3] = static_cast<std::uint16_t>(least & 0xFFFF);
    children_from = root.value_at + root.value_length;
  }
  std::vector<version_node> infos;
  if (!read_children(data, children_from, root.end, &infos, error)) return false;
  for (const version_node& info : infos) {
    if (!same_key(info.key, u"StringFileInfo")) continue;
    // Its first string table (there is one per language and code page).
    std::vector<version_node> tables;
    std::vector<version_node> texts;
    if (!read_children(data, info.value_at, info.end, &tables, error) ||
        (!tables.empty() && !read_children(data, tables[0].value_at, tables[0].end, &texts, error)))
      return false;
    const struct {
      const char16_t* key;
      std::u16string* into;
    } wanted[] = {
        {u"CompanyName", &found->company},         {u"ProductName", &found->product},
        {u"FileDescription", &found->description}, {u"LegalCopyright", &found->copyright},
        {u"FileVersion", &found->file_version},    {u"ProductVersion", &found->product_version}};
    for (const version_node& text : texts)
      for (const auto& w : wanted)
        if (same_key(text.key, w.key)) *w.into = text_value(data, text);
    break;
  }
  return true;
}
