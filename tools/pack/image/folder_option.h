// The base folders a packer stores for the launcher (--unpack-dir for temp
// mode's run folders, --cache-dir for cache mode's product folders): checked
// here with the launcher's own template rules (unpack/template/folder_template.h), so
// that what can be known to fail when the application runs is refused when
// it is packed, and --verify finds the same in an executable.
#pragma once

#include <string>

#include "unpack/template/folder_template.h"

// Checks the option's text for a launcher of mode (launch_mode): the option of
// the other mode is refused (it would never be read), the text must be valid
// UTF-8 of at most settings_folder_template_max_units units and have no fault
// check_folder_template finds. units gets the text as stored. False with a
// one-line error naming the option, the text and what is wrong.
bool check_folder_template_option(folder_template_kind kind, const std::string& text, int mode,
                                  std::u16string* units, std::string* error);

// What check_folder_template finds in text, in words; empty when nothing.
std::string folder_template_fault_words(const std::u16string& text);
