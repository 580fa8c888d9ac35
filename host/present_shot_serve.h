// The presenter's side of the screenshot hand-shake (host/present_shot.h holds the requests).
// The presenter calls present_shot_take once per presented frame, after the frame (on-screen
// display included) is complete; when it yields a path it writes the picture and reports the
// result with present_shot_done.
#pragma once

// When a request is pending: copies its path into buf (at most size - 1 characters and a
// terminating NUL), clears the request and returns 1; else 0 (also for a null buf or a size
// of 0 or less).
int present_shot_take(char* buf, int size);
// Stores the result of the served request, then advances the completion counter.
void present_shot_done(int ok);
