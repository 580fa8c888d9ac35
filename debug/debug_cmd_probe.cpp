// Debug commands: pc probes. A table of up to 16 guest code addresses whose passages a recorder
// would count with the registers seen there. It is filled from a list of addresses, from five
// presets of addresses in the game's intro, or both: at start-up from PSX_QM_INTRO_PROBE and
// PSX_PC_PROBE, and at run time by pc_probe_arm. Nothing records passages yet, so the counters
// stay 0; the table, its arming and its report are what exist.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"

namespace {

constexpr int k_slots = 16;
constexpr uint32_t k_phys_mask = 0x1FFFFFFFu;

struct PcProbeSlot {
  uint32_t pc;  // physical
  uint64_t count;
  uint32_t last_t0, last_fp, last_v0;
  uint32_t last_mode, last_depth, last_ot_base, last_ot_index;
  uint32_t last_frame;
  uint32_t t0_zero, t0_nonzero;
};

PcProbeSlot s_pc_probe[k_slots];
int32_t s_pc_probe_n = 0;
int32_t s_pc_probe_armed = 0;
uint32_t s_pc_probe_sample_max = 32;

// The intro presets (physical addresses, added in this order).
const uint32_t k_qm_intro[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10,
                               0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
const uint32_t k_qm_intro_ot[] = {0x44580, 0x440A0, 0x44120, 0x44154,
                                  0x441A8, 0x441C0, 0x44268, 0x44DA4};
const uint32_t k_qm_intro_wood[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590,
                                    0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
const uint32_t k_qm_intro_depth[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580,
                                     0x441A8, 0x52F98, 0x444EC, 0x44DA4};
const uint32_t k_qm_intro_wood_dl[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C,
                                       0x6A608, 0x6AE90, 0x6AD20, 0x44580};

void pc_probe_clear_table(void) {
  memset(s_pc_probe, 0, sizeof s_pc_probe);
  s_pc_probe_n = 0;
  s_pc_probe_armed = 0;
}

// An address already held, or one past the sixteenth, is skipped.
void pc_probe_add(uint32_t pc) {
  for (int i = 0; i < s_pc_probe_n; ++i)
    if (s_pc_probe[i].pc == pc) return;
  if (s_pc_probe_n >= k_slots) return;
  s_pc_probe[s_pc_probe_n++].pc = pc;
}

template <size_t N>
void add_all(const uint32_t (&pcs)[N]) {
  for (uint32_t pc : pcs) pc_probe_add(pc);
}

void pc_probe_arm_qm_intro_defaults(void) {
  add_all(k_qm_intro);
}
void pc_probe_arm_qm_intro_ot_defaults(void) {
  add_all(k_qm_intro_ot);
}
void pc_probe_arm_qm_intro_wood_defaults(void) {
  add_all(k_qm_intro_wood);
}
void pc_probe_arm_qm_intro_depth_defaults(void) {
  add_all(k_qm_intro_depth);
}
void pc_probe_arm_qm_intro_wood_dl_defaults(void) {
  add_all(k_qm_intro_wood_dl);
}

// 2 to 5 name a preset, anything else the default one.
void add_preset(long which) {
  switch (which) {
    case 2:
      pc_probe_arm_qm_intro_ot_defaults();
      break;
    case 3:
      pc_probe_arm_qm_intro_wood_defaults();
      break;
    case 4:
      pc_probe_arm_qm_intro_depth_defaults();
      break;
    case 5:
      pc_probe_arm_qm_intro_wood_dl_defaults();
      break;
    default:
      pc_probe_arm_qm_intro_defaults();
      break;
  }
}

}  // namespace

// Addresses separated by commas, blanks, tabs or line feeds, base 0; pieces that read as 0 are
// skipped. At most 511 characters are read.
void pc_probe_parse_list(const char* text) {
  if (!text) return;
  char buf[512];
  snprintf(buf, sizeof buf, "%s", text);
  char* save = nullptr;
  for (char* piece = strtok_r(buf, ", \t\n", &save); piece;
       piece = strtok_r(nullptr, ", \t\n", &save)) {
    const uint32_t pc = (uint32_t)strtoul(piece, nullptr, 0) & k_phys_mask;
    if (pc) pc_probe_add(pc);
  }
}

void pc_probe_arm_from_env(void) {
  const char* intro = getenv("PSX_QM_INTRO_PROBE");
  const char* list = getenv("PSX_PC_PROBE");
  const bool intro_on = intro && intro[0] && intro[0] != '0';
  const bool list_on = list && list[0];
  if (!intro_on && !list_on) return;
  pc_probe_clear_table();
  s_pc_probe_sample_max = 48;
  if (intro_on) add_preset(strtol(intro, nullptr, 0));
  if (list_on) pc_probe_parse_list(list);
  if (s_pc_probe_n > 0) {
    s_pc_probe_armed = 1;
    printf("psxtrelvik: pc_probe armed (%d pcs)\n", s_pc_probe_n);
  }
}

void handle_pc_probe_arm(int id, const char* line) {
  pc_probe_clear_table();
  s_pc_probe_sample_max = (uint32_t)debug_clamp(json_get_int(line, "n", 32), 1, 64);
  const int intro = json_get_int(line, "qm_intro", 0);
  if (intro != 0) add_preset(intro);
  char pcs[512];
  if (json_get_str(line, "pcs", pcs, sizeof pcs)) pc_probe_parse_list(pcs);
  if (s_pc_probe_n == 0) {
    debug_send_error(id, "pc_probe_arm needs pcs=... and/or qm_intro=1..5");
    return;
  }
  s_pc_probe_armed = 1;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qm_intro\":%d}", id,
      s_pc_probe_n, s_pc_probe_sample_max, intro);
}

void handle_pc_probe_dump(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,"
      "\"slots\":[",
      id, s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, 0u);
  for (int i = 0; i < s_pc_probe_n; ++i) {
    const PcProbeSlot& p = s_pc_probe[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%"
        "08X\","
        "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":"
        "\"0x%08X\","
        "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
        i ? "," : "", p.pc, (unsigned long long)p.count, p.t0_zero, p.t0_nonzero, p.last_t0,
        p.last_fp, p.last_v0, p.last_mode, p.last_depth, p.last_ot_base, p.last_ot_index,
        p.last_frame);
  }
  debug_server_send_line("],\"samples\":[");
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) {
  pc_probe_clear_table();
  send_ok(id);
}
