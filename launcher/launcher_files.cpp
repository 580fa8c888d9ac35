// The pickers: the desktop's preference decides whether kdialog or zenity is tried first; a
// program that is missing or fails lets the next one run, while a choice (1) or a cancel (0) is
// final. Programs run through posix_spawnp with an argument vector, never a shell, so a title or
// a filter can never become a command.
#include "launcher/launcher_files.h"

#include <SDL3/SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to the spawned picker, which needs variables such as the display's name to open its
// window.
extern char** environ;

namespace {
constexpr size_t kPathListMax = 4096;
constexpr size_t kCandidateMax = 512;
constexpr size_t kPatternListMax = 256;
// With patterns at most 255 characters long, zenity's 14-character option prefix and the " | "
// separator, this leaves 495 characters for the filter name.
constexpr size_t kFilterArgMax = 768;
constexpr size_t kTitleMax = 512;
constexpr size_t kZenityTitleMax = 640;

enum PickKind { kPickOpen, kPickSave, kPickFolder };

const char* const kRefusedMessage =
    "That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).";
}  // namespace

// Looks for an executable called name in each PATH directory. An unset PATH means not found.
static bool linux_have_cmd(const char* name) {
  if (!name || !*name) return false;
  const char* path = getenv("PATH");
  if (!path) return false;
  char list[kPathListMax];
  // strtok_r writes into the text it splits, so it works on a copy and the process's own PATH
  // stays whole.
  snprintf(list, sizeof(list), "%s", path);
  char* save = nullptr;
  for (char* dir = strtok_r(list, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
    char candidate[kCandidateMax];
    int n = snprintf(candidate, sizeof(candidate), "%s/%s", dir, name);
    // A candidate that would be cut short is skipped, as the shortened path could name a different
    // file.
    if (n < 1 || static_cast<size_t>(n) >= sizeof(candidate)) continue;
    if (access(candidate, X_OK) == 0) return true;
  }
  return false;
}

static bool contains_nocase(const char* text, const char* word) {
  return strcasestr(text, word) != nullptr;
}

// XDG_CURRENT_DESKTOP is read only when XDG_SESSION_DESKTOP is unset or empty. The match ignores
// case and accepts part of the value, so "plasmawayland" counts; with neither variable set the
// answer is false, which puts zenity first.
static bool linux_desktop_prefers_kdialog(void) {
  const char* desktop = getenv("XDG_SESSION_DESKTOP");
  if (!desktop || !*desktop) desktop = getenv("XDG_CURRENT_DESKTOP");
  if (!desktop || !*desktop) return false;
  return contains_nocase(desktop, "KDE") || contains_nocase(desktop, "plasma") ||
         contains_nocase(desktop, "LXQt");
}

// Runs argv[0] found on the search path, its standard output captured into `out` with CR and LF
// dropped. 1 chosen, 0 cancelled (buffer empty), -1 failed (no pipe, no spawn, killed by a signal).
static int linux_spawn_capture(char* const* argv, char* out, size_t out_size) {
  if (out_size > 0) out[0] = '\0';
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  // The child runs these actions in order: the pipe's write end must become standard output before
  // the original descriptors are closed. Standard error goes to /dev/null, so the picker's
  // warnings don't reach the launcher's console.
  bool prepared =
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addclose(&actions, fds[0]) == 0 &&
      posix_spawn_file_actions_addclose(&actions, fds[1]) == 0;
  if (!prepared) {
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end, or the read loop below would never see end of file
  // after the picker exits.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  size_t kept = 0;
  bool read_error = false;
  // A buffer of one byte has room for the terminator only, so reading is skipped and kept stays 0.
  if (out_size >= 2) {
    for (;;) {
      if (kept >= out_size - 1) break;
      char c;
      ssize_t r = read(fds[0], &c, 1);
      if (r == 0) break;
      if (r < 0) {
        // A signal handler may interrupt the read; that is no failure, so the same byte is asked
        // for again.
        if (errno == EINTR) continue;
        read_error = true;
        break;
      }
      // Drops the newline that the picker prints after the path: "/roms/a.cue" and its newline are
      // 12 bytes read, of which 11 are kept.
      if (c == '\n' || c == '\r') continue;
      out[kept++] = c;
    }
    out[kept] = '\0';
  }
  close(fds[0]);
  int status = 0;
  // Collects the child's status, which also keeps it from staying behind as a zombie; an
  // interrupted wait is repeated.
  for (;;) {
    if (waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(status)) {
    if (out_size > 0) out[0] = '\0';
    return -1;
  }
  // A choice needs a clean exit, at least one character and no read error. Any other normal exit
  // falls through to 0, with the buffer emptied so that no partial path is left for the caller.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && kept > 0 && !read_error) return 1;
  if (out_size > 0) out[0] = '\0';
  return 0;
}

// The non-empty filters joined by spaces; joining stops at the first pattern that does not fit
// whole, whose cut piece stays at the end. "*" when nothing is left.
static void join_patterns(const char* const* filters, int count, char* out) {
  out[0] = '\0';
  size_t len = 0;
  for (int i = 0; filters && i < count; ++i) {
    const char* f = filters[i];
    if (!f || !*f) continue;
    // Counts the separating space for every pattern but the first: "*.cue" takes 5 and "*.bin"
    // then 6, giving "*.cue *.bin" with length 11.
    size_t need = strlen(f) + (len ? 1 : 0);
    int n = snprintf(out + len, kPatternListMax - len, "%s%s", len ? " " : "", f);
    if (n < 0) break;
    if (len + need >= kPatternListMax) {
      len = strlen(out);
      break;
    }
    len += static_cast<size_t>(n);
  }
  if (!out[0]) snprintf(out, kPatternListMax, "*");
}

static const char* title_or(const char* title, const char* fallback) {
  return (title && *title) ? title : fallback;
}

// Puts the patterns before the name, as in "*.cue | Discs", the reverse of run_zenity. The dialog
// starts in the current directory, and a folder pick takes no filter. The argument arrays are
// locals, which is enough because linux_spawn_capture returns only after the child has ended.
static int run_kdialog(PickKind kind, const char* title, const char* patterns,
                       const char* filter_name, char* out, size_t out_size) {
  char filter[kFilterArgMax];
  if (filter_name && *filter_name)
    snprintf(filter, sizeof(filter), "%s | %s", patterns, filter_name);
  else
    snprintf(filter, sizeof(filter), "%s", patterns);
  char title_arg[kTitleMax];
  snprintf(title_arg, sizeof(title_arg), "%s", title);
  const char* argv_open[] = {"kdialog", "--getopenfilename", ".",    filter,
                             "--title", title_arg,           nullptr};
  const char* argv_save[] = {"kdialog", "--getsavefilename", ".",    filter,
                             "--title", title_arg,           nullptr};
  const char* argv_folder[] = {"kdialog", "--getexistingdirectory", ".", "--title", title_arg,
                               nullptr};
  const char* const* argv = kind == kPickOpen   ? argv_open
                            : kind == kPickSave ? argv_save
                                                : argv_folder;
  // The cast only fits posix_spawnp's parameter type; the strings are not modified.
  return linux_spawn_capture(const_cast<char* const*>(argv), out, out_size);
}

// Builds the title and the filter as single "--option=value" arguments, so a title that begins
// with dashes is still read as a title. A named filter becomes "--file-filter=Discs | *.cue".
static int run_zenity(PickKind kind, const char* title, const char* patterns,
                      const char* filter_name, bool no_filters, char* out, size_t out_size) {
  char filter[kFilterArgMax];
  if (filter_name && *filter_name)
    snprintf(filter, sizeof(filter), "--file-filter=%s | %s", filter_name, patterns);
  else
    snprintf(filter, sizeof(filter), "--file-filter=%s", patterns);
  char title_arg[kZenityTitleMax];
  snprintf(title_arg, sizeof(title_arg), "--title=%s", title);
  // When null, this ends the argument list early, so it must stay the last entry before the
  // terminator in the arrays below.
  const char* all_files = no_filters ? "--file-filter=All files | *" : nullptr;
  const char* argv_open[] = {"zenity", "--file-selection", title_arg, filter, all_files, nullptr};
  const char* argv_save[] = {
      "zenity", "--file-selection", "--save", "--confirm-overwrite", title_arg,
      filter,   all_files,          nullptr};
  const char* argv_folder[] = {"zenity", "--file-selection", "--directory", title_arg, nullptr};
  const char* const* argv = kind == kPickOpen   ? argv_open
                            : kind == kPickSave ? argv_save
                                                : argv_folder;
  return linux_spawn_capture(const_cast<char* const*>(argv), out, out_size);
}

// kdialog first when the desktop prefers it, then zenity, then kdialog when it was not tried yet.
static int linux_pick(PickKind kind, const char* title, const char* const* filters,
                      int filter_count, const char* filter_name, char* out, size_t out_size) {
  char patterns[kPatternListMax];
  join_patterns(filters, filter_count, patterns);
  bool no_filters = !filters || filter_count <= 0;
  bool have_kdialog = linux_have_cmd("kdialog");
  // True only when kdialog is also installed, so the later fallback can use it to tell whether
  // kdialog has already had its turn.
  bool prefer_kdialog = have_kdialog && linux_desktop_prefers_kdialog();
  if (prefer_kdialog) {
    int r = run_kdialog(kind, title, patterns, filter_name, out, out_size);
    // 0 must return here too, or a user who cancels would be shown a second dialog.
    if (r >= 0) return r;
  }
  if (linux_have_cmd("zenity")) {
    int r = run_zenity(kind, title, patterns, filter_name, no_filters, out, out_size);
    if (r >= 0) return r;
  }
  if (have_kdialog && !prefer_kdialog) {
    int r = run_kdialog(kind, title, patterns, filter_name, out, out_size);
    if (r >= 0) return r;
  }
  // No picker gave an answer; callers can tell this from a cancel, which is 0.
  return -1;
}

static int linux_pick_open(const char* title, const char* const* filters, int filter_count,
                           const char* filter_name, char* out, size_t out_size) {
  return linux_pick(kPickOpen, title_or(title, "Select file"), filters, filter_count, filter_name,
                    out, out_size);
}

// The extension counts from the last '.' of the part after the last '/'; only that one counts.
static bool extension_allowed(const char* path, const char* const* filters, int filter_count) {
  // Cutting off the directories first keeps a dot in a folder name from counting: "/games.v1/disc"
  // has no extension.
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* ext = strrchr(base, '.');
  for (int i = 0; i < filter_count; ++i) {
    const char* f = filters[i];
    if (!f) continue;
    if (strcmp(f, "*") == 0 || strcmp(f, "*.*") == 0) return true;
    // Compares from the pattern's dot, ignoring case: "*.cue" accepts "disc.CUE". A pattern such
    // as "*.tar.gz" matches nothing, because the path's extension is just ".gz".
    if (ext && f[0] == '*' && f[1] == '.' && f[2] && strcasecmp(f + 1, ext) == 0) return true;
  }
  return false;
}

// The launcher's warning box; where no window system is up, the same words on standard error.
static void show_refusal(const char* title) {
  if (SDL_WasInit(SDL_INIT_VIDEO) &&
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, kRefusedMessage, nullptr))
    return;
  fprintf(stderr, "%s: %s\n", title, kRefusedMessage);
}

// Tests for the same two programs that linux_pick can run, searching PATH anew on each call.
extern "C" bool launcher_native_file_picker_available(void) {
  return linux_have_cmd("zenity") || linux_have_cmd("kdialog");
}

// Returns 1 with the path in out, 0 for a cancel or a refused file type, and -1 when no picker
// worked or out can't hold anything. The call blocks until the dialog is closed.
extern "C" int32_t launcher_try_pick_file(const char* title, const char* const* filters,
                                          int filter_count, const char* filter_name, char* out,
                                          size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = '\0';
  int r = linux_pick_open(title, filters, filter_count, filter_name, out, out_size);
  if (r != 1) return r;
  // The picker's answer is tested against the filters again, so a path outside them is cleared and
  // the user is told why. Without filters any file passes.
  if (filters && filter_count > 0 && !extension_allowed(out, filters, filter_count)) {
    out[0] = '\0';
    show_refusal(title_or(title, "Select file"));
    return 0;
  }
  return 1;
}

// Folds cancel, refusal and failure into false; use launcher_try_pick_file where the difference
// matters.
extern "C" bool launcher_pick_file(const char* title, const char* const* filters, int filter_count,
                                   const char* filter_name, char* out, size_t out_size) {
  return launcher_try_pick_file(title, filters, filter_count, filter_name, out, out_size) == 1;
}

// Same results as launcher_try_pick_file, but the chosen name isn't tested against the filters, so
// its extension may be anything the user typed.
extern "C" int32_t launcher_try_pick_save_file(const char* title, const char* const* filters,
                                               int filter_count, const char* filter_name,
                                               char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = '\0';
  return linux_pick(kPickSave, title_or(title, "Save file"), filters, filter_count, filter_name,
                    out, out_size);
}

extern "C" bool launcher_pick_save_file(const char* title, const char* const* filters,
                                        int filter_count, const char* filter_name, char* out,
                                        size_t out_size) {
  return launcher_try_pick_save_file(title, filters, filter_count, filter_name, out, out_size) ==
         1;
}

// Passes no filters, since neither program's folder arguments include one.
extern "C" int32_t launcher_try_pick_folder(const char* title, char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = '\0';
  return linux_pick(kPickFolder, title_or(title, "Select folder"), nullptr, 0, nullptr, out,
                    out_size);
}

extern "C" bool launcher_pick_folder(const char* title, char* out, size_t out_size) {
  return launcher_try_pick_folder(title, out, out_size) == 1;
}

// With null filters the dialog offers "*" and the extension test is skipped, so the caller must
// check what kind of file came back.
extern "C" bool launcher_pick_rom(char* out, size_t out_size) {
  return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, out_size);
}
