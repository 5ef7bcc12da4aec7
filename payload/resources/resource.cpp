// The payload and settings resources of the own image (payload/format.h names
// them).
#include "payload/resources/resource.h"

#include <windows.h>
#include <string.h>

#include "base/report/report.h"
#include "base/startup.h"
#include "base/trace/trace.h"
#include "payload/format.h"
#include "payload/payload_trace.h"
#include "payload/resources/settings.h"

// RCDATA resource `id` of the own image as mapped with it; null and 0 when absent.
static void locate_own_rcdata(int id, const unsigned char** bytes, uint64_t* size) {
  *bytes = nullptr;
  *size = 0;
  // Integer identifiers, not names: MAKEINTRESOURCE of both the id and the type.
  HRSRC found =
      FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(payload_resource_type));
  if (found == nullptr) {
    return;
  }
  HGLOBAL loaded = LoadResource(nullptr, found);
  if (loaded == nullptr) {
    return;
  }
  *bytes = static_cast<const unsigned char*>(LockResource(loaded));
  *size = *bytes != nullptr ? SizeofResource(nullptr, found) : 0;
}

void payload_locate(const unsigned char** bytes, uint64_t* size) {
  locate_own_rcdata(payload_resource_id, bytes, size);
  if (trace_enabled) {
    trace_payload_layout(*bytes, *size);
  }
}

void splash_locate(const unsigned char** bytes, uint64_t* size) {
  locate_own_rcdata(splash_resource_id, bytes, size);
}

// Lives for the whole run: the startup texts point into it.
static launcher_settings own_settings;

void settings_load() {
  const unsigned char* bytes = nullptr;
  uint64_t size = 0;
  locate_own_rcdata(settings_resource_id, &bytes, &size);
  if (bytes == nullptr) {
    return;
  }
  if (!settings_parse(bytes, size, &own_settings)) {
    exit_with_message("Error, couldn't read launcher settings.");
  }
  company_name = own_settings.company_name;
  product_name = own_settings.product_name;
  product_version = own_settings.product_version;
  launcher_mode = static_cast<launch_mode>(own_settings.mode);
  launcher_entry = static_cast<entry_kind>(own_settings.entry_kind);
  launcher_flags = own_settings.flags;
  stored_argument_count = own_settings.argument_count;
  stored_arguments = own_settings.arguments;
  unpack_dir_template = own_settings.unpack_dir[0] != 0 ? own_settings.unpack_dir : nullptr;
  cache_dir_template = own_settings.cache_dir[0] != 0 ? own_settings.cache_dir : nullptr;
  stored_variable_count = own_settings.variable_count;
  stored_variables = own_settings.variables;
  stored_working_folder = own_settings.working_folder;
}

void payload_check_magic(const unsigned char* bytes, uint64_t size) {
  if (bytes == nullptr || size < payload_magic_size ||
      memcmp(bytes, payload_magic, payload_magic_size) != 0) {
    exit_with_message("Error, couldn't find attached data header.");
  }
}
