// What the run sequence does for the person in front of the screen, in a few
// calls: the trace on request, message boxes for the launcher's own errors,
// the role in the trace. The progress window and line have files of their own
// (launcher/progress/progress.h).
#pragma once

// At entry, before the settings are read: the trace (KAPRIX_ONEFILE_TRACE)
// and boxes for this launcher's reports (base/report/report_end.h).
void ui_begin();

// Once the settings are read and the role decided: the packer's choice about
// boxes, the role shown in the trace, and what this start is (texts, mode,
// command line, standard handles) as the trace's first lines.
void ui_role_known(bool child);
