/*
 * Scans a language code once, refusing it at the first character outside the set or the 36th
 * character.
 */
#include "common/language_name.h"

int language_name_valid(const char* text) {
  if (!text || !*text) return 0;
  int n = 0;
  for (const char* c = text; *c; ++c, ++n) {
    const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                    *c == '-' || *c == '_';
    if (!ok || n >= LANGUAGE_NAME_MAX) return 0;
  }
  return 1;
}
