// The parent's cleanup when the user logs off or the machine shuts down.
//
// A GUI-subsystem process gets no console events at logoff or shutdown; the
// system tells it through WM_QUERYENDSESSION and WM_ENDSESSION, sent to every
// top-level window, hidden ones included (message-only windows get nothing).
// So the parent keeps one hidden top-level window, on a thread of its own, for
// as long as the child runs.
#pragma once

// Parent only, once the child has been started: creates the window's thread and
// returns at once. The window is made half a second later, if the child still
// runs then; when none can be had (a session without a desktop), the parent
// simply runs without one.
void watch_session_end();
