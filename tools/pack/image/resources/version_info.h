// The version resource (RT_VERSION 1) of a packed executable: what Explorer
// shows under Details, laid out as the resource compiler lays out a VERSIONINFO
// block with one language-neutral Unicode string table; and the reading of a
// program's own version resource, whose texts a program entry lends the packed
// executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct version_texts {
  std::u16string company;      // CompanyName
  std::u16string product;      // ProductName
  std::u16string description;  // FileDescription
  std::u16string copyright;    // LegalCopyright
  std::u16string version;      // "A.B.C.D": InternalName's, and the two below unless given
  // FileVersion and ProductVersion as a program that lends its version has
  // them ("21.07" stays "21.07"); empty: `version`.
  std::u16string file_version;
  std::u16string product_version;
  std::uint16_t numbers[4] = {0, 0, 0, 0};
};

// "A.B.C.D", each a decimal number 0..65535 without leading zeros; false with
// `error` otherwise.
bool parse_version_text(const std::string& text, std::uint16_t numbers[4], std::string* error);

// VS_VERSIONINFO: the fixed part (file and product version from `numbers`, an
// application for Windows NT), then StringFileInfo "000004B0" with CompanyName,
// FileDescription, FileVersion, InternalName ("<product> v_<version>"),
// LegalCopyright, OriginalFilename (the internal name and ".exe"), ProductName,
// ProductVersion, then VarFileInfo with the translation 0x0000, 1200.
// FileVersion and ProductVersion are `version` unless their own texts are set.
std::vector<unsigned char> build_version_resource(const version_texts& texts);

// What a program's version resource says: the file version of its fixed part
// and six texts of its first string table (empty when it has none), each cut
// at its first zero unit and stripped of the blanks around it.
struct version_found {
  bool has_numbers = false;
  std::uint16_t numbers[4] = {0, 0, 0, 0};
  std::u16string company;          // CompanyName
  std::u16string product;          // ProductName
  std::u16string description;      // FileDescription
  std::u16string copyright;        // LegalCopyright
  std::u16string file_version;     // FileVersion, as the program writes it
  std::u16string product_version;  // ProductVersion
};

// Reads a VS_VERSIONINFO block as any resource compiler lays it out (the
// StringFileInfo before or after the VarFileInfo, text value lengths in units
// or in bytes). False with `error` when it is malformed: a node shorter than
// its header or running past its parent, a root that is not VS_VERSION_INFO, a
// fixed part without its signature.
bool read_version_resource(const std::vector<unsigned char>& data, version_found* found,
                           std::string* error);
