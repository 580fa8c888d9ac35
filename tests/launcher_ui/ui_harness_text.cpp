// The text a frame drew, read back from its draw data: every glyph quad's texture corner names
// one glyph of the font atlas, and the glyph's metrics give back the pen position it was drawn
// at, so that glyphs following on one baseline (with whole spaces between them) join into runs.
// Text drawn straight into a draw list is found as well as widgets' labels; nothing the screens
// do is changed by reading it.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "ui_harness_internal.h"

namespace uih {

namespace {

struct Glyph {
  uint32_t codepoint;
  float x0, y0, x1, y1;  // corners at the baked size, from the pen position
  float u1;              // right texture edge: equal when the quad was not cut on the right
  float advance;
  float space;  // the baked font's space advance
};

uint64_t uv_key(float u, float v) {
  uint32_t a, b;
  std::memcpy(&a, &u, 4);
  std::memcpy(&b, &v, 4);
  return uint64_t(a) << 32 | b;
}

void glyph_table(ImGuiContext* ctx, std::unordered_map<uint64_t, Glyph>* out) {
  out->clear();
  ImFontAtlas* atlas = ctx->IO.Fonts;
  if (!atlas || !atlas->Builder) return;
  ImStableVector<ImFontBaked, 32>& pool = atlas->Builder->BakedPool;
  for (int i = 0; i < pool.Size; ++i) {
    const ImFontBaked& b = pool[i];
    if (b.WantDestroy) continue;
    float space = b.IndexAdvanceX.Size > ' ' ? b.IndexAdvanceX[' '] : -1.0f;
    if (space <= 0.0f) space = b.FallbackAdvanceX;
    for (const ImFontGlyph& g : b.Glyphs)
      if (g.Visible)
        out->emplace(uv_key(g.U0, g.V0), Glyph{g.Codepoint, g.X0, g.Y0, g.X1, g.Y1, g.U1, g.AdvanceX, space});
  }
}

// Runs of one draw list, in the order they were drawn.
struct RunBuilder {
  std::vector<TextRun>* out;
  const char* window;
  bool open = false;
  float next_pen_x = 0, pen_y = 0;
  uint32_t color = 0;

  void close() { open = false; }

  void add(const Glyph& g, const ImDrawVert* v) {
    // The quad's size against the glyph's gives the drawing scale; a quad cut on the right
    // keeps its full height.
    const float gw = g.x1 - g.x0, gh = g.y1 - g.y0;
    float scale = 1.0f;
    if (v[1].uv.x == g.u1 && gw > 0.0f)
      scale = (v[1].pos.x - v[0].pos.x) / gw;
    else if (gh > 0.0f)
      scale = (v[3].pos.y - v[0].pos.y) / gh;
    const float pen_x = v[0].pos.x - g.x0 * scale;
    const float py = v[0].pos.y - g.y0 * scale;
    bool joins = open && v[0].col == color && std::fabs(py - pen_y) < 0.5f;
    int spaces = 0;
    if (joins) {
      const float gap = pen_x - next_pen_x;
      const float sp = g.space * scale;
      if (std::fabs(gap) <= 0.5f) {
        spaces = 0;
      } else if (gap > 0.0f && sp > 0.0f) {
        spaces = int(std::lround(gap / sp));
        joins = spaces >= 1 && spaces <= 8 && std::fabs(gap - float(spaces) * sp) <= 0.75f;
      } else {
        joins = false;
      }
    }
    if (!joins) {
      spaces = 0;
      TextRun r;
      r.window = window ? window : "";
      r.x0 = v[0].pos.x, r.y0 = v[0].pos.y, r.x1 = v[2].pos.x, r.y1 = v[2].pos.y;
      r.color = v[0].col;
      out->push_back(std::move(r));
      open = true;
      color = v[0].col;
    }
    TextRun& r = out->back();
    r.text.append(size_t(spaces), ' ');
    char utf8[5];
    const int n = ImTextCharToUtf8(utf8, g.codepoint);
    r.text.append(utf8, size_t(n));
    r.x0 = ImMin(r.x0, v[0].pos.x), r.y0 = ImMin(r.y0, v[0].pos.y);
    r.x1 = ImMax(r.x1, v[2].pos.x), r.y1 = ImMax(r.y1, v[2].pos.y);
    next_pen_x = pen_x + g.advance * scale;
    pen_y = py;
  }
};

bool is_quad(const ImDrawIdx* i) {
  const unsigned a = i[0];
  return i[1] == a + 1 && i[2] == a + 2 && i[3] == a && i[4] == a + 2 && i[5] == a + 3;
}

}  // namespace

void read_frame_text(ImGuiContext* ctx, std::vector<TextRun>* out) {
  out->clear();
  const ImDrawData* dd = ImGui::GetDrawData();
  if (!dd || !dd->Valid) return;
  static std::unordered_map<uint64_t, Glyph> glyphs;
  glyph_table(ctx, &glyphs);
  if (glyphs.empty()) return;
  for (const ImDrawList* dl : dd->CmdLists) {
    RunBuilder rb{out, dl->_OwnerName};
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      if (cmd.UserCallback || cmd.ElemCount < 6) continue;
      const ImDrawIdx* idx = dl->IdxBuffer.Data + cmd.IdxOffset;
      const int vtx_count = dl->VtxBuffer.Size - int(cmd.VtxOffset);
      const ImDrawVert* vtx = dl->VtxBuffer.Data + cmd.VtxOffset;
      // Every shape is made of triangles: step by one, or by a quad's two.
      for (unsigned i = 0; i + 6 <= cmd.ElemCount;) {
        if (is_quad(idx + i) && int(idx[i]) + 3 < vtx_count) {
          const ImDrawVert* v = vtx + idx[i];
          const auto it = glyphs.find(uv_key(v[0].uv.x, v[0].uv.y));
          if (it != glyphs.end())
            rb.add(it->second, v);
          else
            rb.close();
          i += 6;
        } else {
          rb.close();
          i += 3;
        }
      }
    }
  }
}

}  // namespace uih
