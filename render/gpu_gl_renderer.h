// The OpenGL renderer and presenter: the options the front end sets. Not built yet: until it lands,
// each caller's library holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_scanlines(int on, float strength);
void gl_renderer_set_display_aspect(int num, int den);
