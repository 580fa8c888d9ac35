// The front end's stack profile as the crash report and the debug server read it: the samples
// of its 512-entry ring that the VBlank work keeps (host/frame_diag.h). Main thread only.
#pragma once

// JSON of the kept samples into buf (NUL-terminated when size > 0). -> bytes written.
int stack_profile_json(char* buf, int size);
