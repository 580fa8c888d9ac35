// Linked into every program of a sanitizer build. LeakSanitizer looks for leaks when a process
// ends, scanning what is mapped then; a system library unloaded before that (D-Bus, which SDL
// opens and closes, Mesa's drivers behind the X display) takes its globals with it, and every
// block they still pointed to is reported as leaked from an "<unknown module>" that no
// suppression can name. System libraries therefore stay loaded; ours are closed as usual, so a
// library rebuilt at the same path still loads anew.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int system_library(const char* path) {
  return strncmp(path, "/lib/", 5) == 0 || strncmp(path, "/usr/lib/", 9) == 0 ||
         strncmp(path, "/lib64/", 7) == 0 || strncmp(path, "/usr/lib64/", 11) == 0;
}

int dlclose(void* handle) {
  static int (*real_dlclose)(void*);
  if (!real_dlclose) real_dlclose = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
  struct link_map* map = NULL;
  if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && system_library(map->l_name))
    return 0;
  return real_dlclose ? real_dlclose(handle) : -1;
}
