// GLSL sources of the OpenGL backend's seven programs (all "#version 330").
#pragma once

extern const char* const kGlFullscreenVs;  // present and blend: full-screen triangle
extern const char* const kGlPresentFs;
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
