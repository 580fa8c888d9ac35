// The geometry coprocessor (COP2). Its registers live only in the CPU context's 32 data and
// 32 control words, always in canonical form: each word holds exactly what a read of that
// register returns, so generated code may read and write plain-rule registers directly.
// Commands run on a working copy of the registers (PSXTrelvik::GTE::GTEState).
// Emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

namespace PSXTrelvik {
namespace GTE {

struct GTEVector {
  int16_t x, y, z;
};

// The working register file of one command, registers by name, in this order.
struct GTEState {
  GTEVector V0, V1, V2;
  uint32_t SXY0, SXY1, SXY2, SXYP;  // SX low i16, SY high i16
  uint16_t SZ0, SZ1, SZ2, SZ3;
  uint32_t RGBC;  // R, G, B, CODE bytes from low to high
  uint32_t RGB0, RGB1, RGB2;
  int16_t RT[3][3];
  int32_t TRX, TRY, TRZ;
  int16_t L[3][3];
  int32_t RBK, GBK, BBK;
  int16_t LR[3][3];  // LR1 LR2 LR3 / LG1 LG2 LG3 / LB1 LB2 LB3
  int32_t RFC, GFC, BFC;
  int32_t OFX, OFY;
  uint16_t H;
  int16_t DQA;
  int32_t DQB;
  int16_t ZSF3, ZSF4;
  int16_t IR0, IR1, IR2, IR3;
  int32_t MAC0, MAC1, MAC2, MAC3;
  uint16_t OTZ;
  uint32_t LZCS;
  uint32_t LZCR;
  uint32_t FLAG;
};

// The transfers applied to a GTEState (no PGXP notification); for tools holding one.
void gte_mtc2(GTEState& s, uint32_t reg, uint32_t value);
uint32_t gte_mfc2(const GTEState& s, uint32_t reg);
void gte_ctc2(GTEState& s, uint32_t reg, uint32_t value);
uint32_t gte_cfc2(const GTEState& s, uint32_t reg);

// The command bodies; gte_execute runs them inside its load/store frame.
void gte_rtps(GTEState& s, uint32_t cmd);
void gte_nclip(GTEState& s, uint32_t cmd);
void gte_op(GTEState& s, uint32_t cmd);
void gte_dpcs(GTEState& s, uint32_t cmd);
void gte_intpl(GTEState& s, uint32_t cmd);
void gte_mvmva(GTEState& s, uint32_t cmd);
void gte_ncds(GTEState& s, uint32_t cmd);
void gte_cdp(GTEState& s, uint32_t cmd);
void gte_ncdt(GTEState& s, uint32_t cmd);
void gte_nccs(GTEState& s, uint32_t cmd);
void gte_cc(GTEState& s, uint32_t cmd);
void gte_ncs(GTEState& s, uint32_t cmd);
void gte_nct(GTEState& s, uint32_t cmd);
void gte_sqr(GTEState& s, uint32_t cmd);
void gte_dpcl(GTEState& s, uint32_t cmd);
void gte_dpct(GTEState& s, uint32_t cmd);
void gte_avsz3(GTEState& s, uint32_t cmd);
void gte_avsz4(GTEState& s, uint32_t cmd);
void gte_rtpt(GTEState& s, uint32_t cmd);
void gte_gpf(GTEState& s, uint32_t cmd);
void gte_gpl(GTEState& s, uint32_t cmd);
void gte_ncct(GTEState& s, uint32_t cmd);

}  // namespace GTE
}  // namespace PSXTrelvik

// ---- Transfers on the CPU context (register numbers: low 8 bits; above 31 read 0, writes dropped)
// ----
uint32_t gte_read_data(CPUState* ctx, uint32_t reg);               // MFC2, SWC2 source
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg);               // CFC2
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value);  // MTC2, LWC2
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value);  // CTC2

// Re-establishes canonical form after the context was restored from a save state and drops
// every precise shadow.
void gte_canonicalize_cpu_state(CPUState* ctx);
// Brings the 64 backing words to canonical form (run before every transfer write).
void gte_cpu_canonicalize_backing(CPUState* ctx);

// After every SWC2: hands the precise shadow of SXY0..SXYP on to the stored memory word.
void gte_precision_store_word(uint32_t address, uint32_t reg);

// The replay sandbox: while set, GTE work leaves no trace outside the guest registers.
// begin returns 1 when it set the sandbox, 0 when one was already active (no nesting).
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);

// ---- Commands ----
// Runs one command word (low 25 bits of the COP2 instruction). An undefined command number
// stops the machine.
void gte_execute(CPUState* ctx, uint32_t command);

// Precise back-face decisions from the last NCLIP.
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_precise_bltz(int32_t value);

// Diagnostic queries of the debug server; no history is kept.
uint64_t gte_get_exec_count(void);
uint64_t gte_rtp_ring_total(void);
uint64_t gte_latch_total(void);
uint64_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* buffer, size_t capacity, int count);
int gte_latch_dump_json(char* buffer, size_t capacity, int count);
int gte_intpl_ring_dump_json(char* buffer, size_t capacity, int count);
int gte_fstat_dump_json(char* buffer, size_t capacity, int count);

// ---- Widescreen projection ----
void gte_set_display_aspect(int32_t w, int32_t h);  // X scale (4h)/(3w) reduced; 1/1 when invalid
void gte_ws_get_scale(int32_t* xnum, int32_t* xden);
void gte_ws_set_dome_expand(int32_t on, int32_t num, int32_t den);
void gte_ws_get_dome(int32_t* on, int32_t* num, int32_t* den);
void gte_ws_set_far_threshold(int32_t sz);
int32_t gte_ws_get_far_threshold(void);
int32_t gte_ws_set_suppress(int32_t on);
void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t count);  // at most 32
// Writes the depth statistics to the non-null outputs and resets them.
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, int32_t* n, int32_t* far);
void gte_dome_probe(int32_t on, int32_t threshold);
int32_t gte_dome_probe_dump(uint32_t* ra, uint32_t* count, int32_t* max_sz, int32_t max);

// ---- Geometry correction and precision tracking ----
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrec,
                                   uint32_t* miss_ambig);
int gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
void gte_precision_timeline_invalidate(void);
void gte_precision_invalidate_word(void);
// The precise position recorded for the integer position in word (SX low i16, SY high i16).
int gte_geometry_correction_lookup(uint32_t word, int32_t* x, int32_t* y);
// The precise shadow of a memory word, for perspective-correct texturing.
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
void gte_precision_tracking_set(int on);
