// Payloads through the project's writer (see payload_build.h).
#include "payload_build.h"

#include <windows.h>

#include "test_files.h"
#include "tools/pack/write/payload_writer.h"

namespace kaprix_test {

// Files are packed in the order given, and the loop stops at the first failure. Once the scratch
// folder exists, every path removes it before returning.
bool build_payload(const std::vector<PayloadFile>& files, const PayloadBuildOptions& options,
                   std::string* payload, std::string* error) {
  payload->clear();
  std::wstring scratch = make_temp_dir(L"kaprix_payload");
  if (scratch.empty()) {
    *error = "cannot create a scratch folder";
    return false;
  }
  bool ok = true;
  std::vector<pack_file> list;
  for (size_t i = 0; ok && i < files.size(); ++i) {
    const PayloadFile& f = files[i];
    pack_file p;
    // Each wchar_t unit is copied into a char16_t as it is, with no conversion.
    p.name = std::u16string(f.name.begin(), f.name.end());
    if (!f.source.empty()) {
      p.source = f.source;
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!GetFileAttributesExW(f.source.c_str(), GetFileExInfoStandard, &data)) {
        *error = "cannot find '" + utf8(f.source) + "'";
        ok = false;
        break;
      }
      // The size is taken from the file's attributes: the high part is shifted up 32 bits and
      // combined with the low part.
      p.size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } else {
      // Numbered names keep the scratch copies apart whatever the
      // archive names are (they may even be invalid on purpose).
      std::wstring copy = scratch + L"\\in" + std::to_wstring(i);
      if (!write_file(copy, f.content, error)) {
        ok = false;
        break;
      }
      p.source = copy;
      p.size = f.content.size();
    }
    list.push_back(p);
  }
  if (ok) {
    pack_options po;
    po.level = options.level;
    po.window_log = options.window_log;
    po.single_frame = options.single_frame;
    po.checksum = options.checksum;
    // With zero, the frame size already set in pack_options is kept.
    if (options.frame_size != 0) po.frame_size = options.frame_size;
    pack_stats stats;
    std::wstring out = scratch + L"\\payload.bin";
    // The options are checked before packing, and the packed file is then read back whole into
    // PAYLOAD.
    ok = check_pack_options(po, error) && pack_payload_file(out, list, po, &stats, error) &&
         read_file(out, payload, error);
  }
  remove_tree(scratch);
  return ok;
}

// Every file gets an empty source, so each one goes through the scratch-copy path.
bool build_payload(const std::vector<MemoryFile>& files, const PayloadBuildOptions& options,
                   std::string* payload, std::string* error) {
  std::vector<PayloadFile> list;
  for (const MemoryFile& f : files) {
    PayloadFile p;
    p.name = f.name;
    p.content = f.content;
    list.push_back(p);
  }
  return build_payload(list, options, payload, error);
}

}  // namespace kaprix_test
