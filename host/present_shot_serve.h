// The presenter's side of the screenshot hand-shake (host/present_shot.h holds the requests).
// The presenter calls present_shot_take once per presented frame, after the frame (on-screen
// display included) is complete; when it yields a path it writes the picture and reports the
// result with present_shot_done.
#pragma once

// What the path of a taken request names.
enum PresentShotTarget {
  PRESENT_SHOT_NONE = 0,
  // A debug client's name, which must stay inside the screenshot folder.
  PRESENT_SHOT_IN_FOLDER = 1,
  // The file the player named: absolute, or relative to the folder the program was started in.
  PRESENT_SHOT_OWN_FILE = 2,
};

// When a request is pending: copies its path into buf (at most size - 1 characters and a
// terminating NUL), clears the request and returns its PresentShotTarget; else
// PRESENT_SHOT_NONE (also for a null buf or a size of 0 or less).
int present_shot_take(char* buf, int size);
// Stores the result of the served request, then advances the completion counter.
void present_shot_done(int ok);
