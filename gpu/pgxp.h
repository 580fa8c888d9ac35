// Precise-vertex shadows: beside every guest word that may hold a projected screen position
// (registers, GTE data registers, scratchpad and RAM words) a shadow keeps the same position
// in 16.16 fixed point with the vertex depth. A shadow remembers the integer word it belongs
// to and is checked against the word actually present at every copy and use, so it is never
// wrong, only absent. Emulation thread only.
#pragma once

#include <stdint.h>

struct CPUState;

// The shadow of one 32-bit word.
struct PGXPValue {
  int32_t x;            // 16.16, precise low half (screen X)
  int32_t y;            // 16.16, precise high half (screen Y)
  uint16_t z;           // depth (SZ3 of the projection), 0 = none
  uint16_t flags;       // PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_Z
  uint32_t value;       // the integer word this shadow belongs to
  uint32_t generation;  // counts only while equal to the current generation
};
static_assert(sizeof(PGXPValue) == 20, "a shadow is 20 bytes");

inline constexpr uint16_t PGXP_VALID_X = 1;
inline constexpr uint16_t PGXP_VALID_Y = 2;
inline constexpr uint16_t PGXP_VALID_Z = 4;

// Counters, in the order the debug server reports them.
struct PgxpStats {
  uint64_t lookups;
  uint64_t dataflow_hit;
  uint64_t fallback_hit;
  uint64_t native;
  uint64_t value_mismatch;
  uint64_t trunc_reject;
  uint64_t tolerance_reject;
  uint64_t w_valid;
  uint64_t produced;
  uint64_t swc2_stores;
};

// 1 while PGXP is enabled and not suspended; every CPU hook returns at once while it is 0.
extern int32_t g_pgxp_active;

// ---- Settings ----
// Returns the enabled setting afterwards (0 when the RAM shadows could not be allocated).
int pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_set_cpu_mode(int on);  // returns the new value
int pgxp_cpu_mode(void);
float pgxp_set_tolerance(float pixels);  // negative: no tolerance test; returns the value
float pgxp_tolerance(void);
void pgxp_get_stats(PgxpStats* out);

// ---- Life cycle ----
void pgxp_invalidate_all(void);
int pgxp_suppress_begin(void);  // returns the active flag as it was
void pgxp_suppress_end(void);

// ---- Guest CPU hooks (after the instruction has taken effect) ----
void psx_pgxp_load(CPUState* ctx, uint32_t instr, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* ctx, uint32_t instr, uint32_t address, uint32_t value);
// Register shifts: op1 = rt value, op2 = shift amount. Other SPECIAL: rs, rt values.
// ADDI, ADDIU, ORI: rs value and the immediate. LUI: zeros. MTHI/MTLO/MFHI/MFLO: the value moved.
void psx_pgxp_alu(CPUState* ctx, uint32_t instr, uint32_t result, uint32_t op1, uint32_t op2);
void psx_pgxp_muldiv(CPUState* ctx, uint32_t instr, uint32_t hi, uint32_t lo);
// address: the guest address of LWC2/SWC2, else 0.
void psx_pgxp_cop2(CPUState* ctx, uint32_t instr, uint32_t value, uint32_t address);

// ---- GTE side ----
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word);
void pgxp_gte_reg_written(uint32_t reg, uint32_t word);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

// ---- Consumers ----
// address: where the vertex word was read from, 0xFFFFFFFF when not from guest memory;
// x, y: the word's integer coordinates. Returns 2 (shadow), 1 (geometry cache) or 0 (the
// integers: x << 16, y << 16, z 0). Outputs may be null.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* out_x,
                            int32_t* out_y, uint16_t* out_z);
// 1 when the word at address has a current, matching shadow with both halves and a depth.
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
int pgxp_get_gte_sxy_checked(int i, uint32_t word, int check, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy(int i, int32_t* x, int32_t* y);

// ---- Test and debug hooks ----
// valid (seed): current generation, else 0. valid (get): the shadow's flags when its
// generation is current, else 0.
void pgxp_test_seed_gte_sxy(int i, uint32_t word, int32_t x, int32_t y, uint16_t z, int valid);
void pgxp_test_get_gte_sxy(int i, uint32_t* word, int32_t* x, int32_t* y, uint16_t* z, int* valid);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
