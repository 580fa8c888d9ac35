// GLSL sources of the OpenGL backend's programs (all "#version 330").
#pragma once

#include <string>

extern const char* const kGlFullscreenVs;  // present and blend: full-screen triangle
extern const char* const kGlPresentFsBody;
// The present program's fragment source for one sampling mode (0 plain, 1 sharp bilinear,
// 2 bicubic), with or without the scanline step.
std::string gl_present_fs_source(int sharp, bool scanlines);
extern const char* const kGlBlendFs;
extern const char* const kGlGeomVs;  // flat and Gouraud primitives
extern const char* const kGlGeomFs;
extern const char* const kGlTexVs;  // textured primitives, two outputs
extern const char* const kGlTexFs;
extern const char* const kGlBlitVs;  // uploads and copies
extern const char* const kGlBlitFs;
extern const char* const kGlPlainVs;  // pack and stencil rebuild: full-screen triangle
extern const char* const kGlPackFs;
extern const char* const kGlStencilFs;
