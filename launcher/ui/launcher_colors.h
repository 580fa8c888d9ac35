// Theme colours as the launcher screens hand them to Dear ImGui, and the file-name tail they
// show for a path. Main thread, inside the frame being built.
#pragma once

#include <imgui.h>

#include "launcher/launcher_theme.h"

// Theme colour i (white without a theme), its alpha scaled.
inline ImVec4 tcol(const LauncherTheme* t, int i, float alpha_scale = 1.0f) {
  if (!t) return ImVec4(1, 1, 1, alpha_scale);
  return ImVec4(t->colors[i][0], t->colors[i][1], t->colors[i][2], t->colors[i][3] * alpha_scale);
}
inline ImU32 tu32(const LauncherTheme* t, int i, float alpha_scale = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(tcol(t, i, alpha_scale));
}

// The part of a path after its last '/' or '\'.
inline const char* file_name_part(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}
