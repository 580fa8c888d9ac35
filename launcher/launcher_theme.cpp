/*
 * Turns a system id into a complete theme. palette_for matches the start of the id and picks
 * either one of two full palettes or a short family record, which from_family expands to the same
 * 13 colours. launcher_theme_for_system copies those, adds the four colours and the metrics that
 * do not depend on the id, and returns the result by value, so no state is shared between calls.
 */
#include "launcher/launcher_theme.h"

#include <cctype>
#include <cstring>

namespace {

struct Rgb {
  float r, g, b;
};

// Colours 0..12 of one family; 13..16 are shared.
struct Palette {
  // from_family shows what each index holds: 7 is the accent, 8 its darker form, 9 the text on it,
  // 10 the second accent, 11 and 12 bright and muted text. The two full palettes must keep that
  // order.
  Rgb c[13];
  int32_t scanlines;
};

constexpr Rgb kWhite{1.000f, 1.000f, 1.000f};

const Palette kDefault = {{{0.039f, 0.051f, 0.086f}, {0.071f, 0.090f, 0.145f}, {0.078f, 0.102f, 0.157f},
                           {0.125f, 0.165f, 0.243f}, {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f},
                           {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.000f}, {0.431f, 0.247f, 0.812f},
                           kWhite, {0.604f, 0.361f, 1.000f}, {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}},
                          1};
const Palette kPsx = {{{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f},
                       {0.110f, 0.153f, 0.251f}, {0.086f, 0.114f, 0.180f}, {0.129f, 0.176f, 0.271f},
                       {0.157f, 0.196f, 0.282f}, {0.180f, 0.490f, 1.000f}, {0.102f, 0.353f, 0.839f},
                       kWhite, {0.180f, 0.490f, 1.000f}, {0.910f, 0.925f, 0.961f}, {0.494f, 0.541f, 0.639f}},
                      0};

// The other families: background, accent, second accent and text on accent, and the five tones
// the in-game menu shares with the launcher (panel, highlight, rule, bright and muted text) as
// bytes; the remaining tones are derived from the background and the accent.
struct Family {
  Rgb bg, accent, accent2, on_accent;
  int32_t scanlines;
  uint8_t panel[3], highlight[3], rule[3], bright[3], muted[3];
};
const Family kNds{{0.035f, 0.043f, 0.055f}, {0.078f, 0.788f, 0.886f}, {0.329f, 0.573f, 0.929f}, kWhite, 0,
                  {19, 21, 26}, {33, 42, 48}, {52, 59, 68}, {235, 239, 244}, {142, 151, 162}};
const Family kN64{{0.075f, 0.078f, 0.086f}, {0.878f, 0.227f, 0.184f}, {0.204f, 0.451f, 0.878f}, kWhite, 0,
                  {24, 26, 29}, {44, 46, 52}, {52, 54, 59}, {236, 237, 240}, {137, 142, 151}};
const Family kNes{{0.051f, 0.055f, 0.063f}, {0.898f, 0.196f, 0.153f}, {0.898f, 0.196f, 0.153f}, kWhite, 1,
                  {24, 27, 30}, {44, 47, 54}, {51, 55, 60}, {235, 235, 237}, {137, 142, 149}};
const Family kGbc{{0.055f, 0.039f, 0.063f}, {0.859f, 0.239f, 0.616f}, {0.604f, 0.361f, 1.000f}, kWhite, 0,
                  {26, 18, 29}, {45, 31, 52}, {59, 41, 67}, {238, 234, 240}, {151, 137, 158}};
// The accent is light here, so the text on it reuses the dark background colour; the other
// families use white.
const Family kGb{{0.043f, 0.055f, 0.031f}, {0.545f, 0.675f, 0.059f}, {0.604f, 0.361f, 1.000f},
                 {0.043f, 0.055f, 0.031f}, 0,
                 {20, 26, 15}, {35, 44, 24}, {45, 56, 31}, {233, 236, 223}, {138, 146, 121}};
const Family kGenesis{{0.035f, 0.047f, 0.075f}, {0.090f, 0.635f, 0.902f}, {0.090f, 0.635f, 0.902f}, kWhite, 1,
                      {17, 23, 37}, {31, 44, 67}, {37, 52, 75}, {233, 236, 245}, {126, 138, 163}};
const Family kGba{{0.047f, 0.043f, 0.090f}, {0.463f, 0.427f, 0.945f}, {0.463f, 0.427f, 0.945f}, kWhite, 0,
                  {23, 21, 42}, {41, 37, 69}, {52, 47, 82}, {235, 234, 244}, {133, 130, 164}};

// A byte tone as a unit float that truncates back to the same byte (value x 255).
Rgb tone(const uint8_t (&b)[3]) {
  // The half keeps rounding in the division from dropping a step: 19 becomes 19.5 / 255, and times
  // 255 that truncates to 19.
  return {(b[0] + 0.5f) / 255.0f, (b[1] + 0.5f) / 255.0f, (b[2] + 0.5f) / 255.0f};
}

// Adds the same amount to each channel with no clamp. The brightest background channel here is
// 0.090, so the largest step, 0.080, ends at 0.170.
Rgb lift(Rgb c, float by) {
  return {c.r + by, c.g + by, c.b + by};
}
Rgb scale(Rgb c, float by) {
  return {c.r * by, c.g * by, c.b * by};
}

Palette from_family(const Family& f) {
  Palette p{};
  p.c[0] = f.bg;
  p.c[1] = lift(f.bg, 0.025f);
  p.c[2] = tone(f.panel);
  p.c[3] = lift(f.bg, 0.080f);
  p.c[4] = lift(f.bg, 0.055f);
  p.c[5] = tone(f.highlight);
  p.c[6] = tone(f.rule);
  p.c[7] = f.accent;
  p.c[8] = scale(f.accent, 0.75f);
  p.c[9] = f.on_accent;
  p.c[10] = f.accent2;
  p.c[11] = tone(f.bright);
  p.c[12] = tone(f.muted);
  p.scanlines = f.scanlines;
  return p;
}

bool starts_with(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix) {
    if (!*s) return false;
    // Only s is lowered, so the prefix has to be lower case: "PSX" matches "ps". The cast matters
    // because tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(*s)) != *prefix) return false;
  }
  return true;
}

Palette palette_for(const char* id) {
  if (!id) return kDefault;
  if (starts_with(id, "ps")) return kPsx;
  if (starts_with(id, "nds")) return from_family(kNds);
  if (starts_with(id, "n64")) return from_family(kN64);
  if (starts_with(id, "nes")) return from_family(kNes);
  // "gba" and "gbc" must be tested before "gb", which is a prefix of both and would take them.
  if (starts_with(id, "gba")) return from_family(kGba);
  if (starts_with(id, "gbc")) return from_family(kGbc);
  if (starts_with(id, "gb")) return from_family(kGb);
  if (starts_with(id, "ge")) return from_family(kGenesis);
  return kDefault;
}

}  // namespace

LauncherTheme launcher_theme_for_system(const char* system_id) {
  const Palette p = palette_for(system_id);
  LauncherTheme t{};
  for (int i = 0; i < 13; ++i) {
    t.colors[i][0] = p.c[i].r;
    t.colors[i][1] = p.c[i].g;
    t.colors[i][2] = p.c[i].b;
    t.colors[i][3] = 1.0f;
  }
  // Colours 13 to 16; the last is the only one that is not opaque. Together with the 13 above they
  // fill the 17 slots, so a longer list would make the memcpy write past colors.
  const float shared[4][4] = {{0.275f, 0.890f, 0.608f, 1.0f},
                              {0.961f, 0.698f, 0.235f, 1.0f},
                              {0.220f, 0.882f, 0.902f, 1.0f},
                              {0.0f, 0.0f, 0.0f, 0.18f}};
  std::memcpy(t.colors[13], shared, sizeof shared);
  const float metrics[LAUNCHER_THEME_METRICS] = {4, 8, 16, 24, 6, 14, 44, 18};
  std::memcpy(t.metrics, metrics, sizeof metrics);
  t.focus_width = 2.5f;
  t.scanlines = p.scanlines;
  return t;
}
