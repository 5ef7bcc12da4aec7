// VERSIONINFO blocks: each node is a length, a value length, a type (1 text, 0
// binary), a key in UTF-16 with its zero unit, padding to a 4-byte boundary, the
// value, padding, then the child nodes, each starting on a 4-byte boundary.
#include "version_info.h"

#include "file_io.h"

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
      text_node(u"FileVersion", texts.version),
      text_node(u"InternalName", internal),
      text_node(u"LegalCopyright", texts.copyright),
      text_node(u"OriginalFilename", internal + u".exe"),
      text_node(u"ProductName", texts.product),
      text_node(u"ProductVersion", texts.version)};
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
