/* The C interface of native plugins compiled into the program: registering their callbacks,
 * the options and resources the player chose for their package, guest memory, the mod memory
 * windows, the widescreen margin, the displayed picture size, and callbacks on the entry of
 * guest functions. Identifiers are 1 to 96 characters of a-z, 0-9, "-", "." and "_", not
 * beginning or ending with "."; the first registration of an identifier's callback stays.
 * Main thread only. Results of type int are 1 for success and 0 for failure. */
#ifndef PSX_MOD_PLUGIN_H
#define PSX_MOD_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CPUState;

typedef void (*psx_mod_plugin_fn)(void);
typedef void (*psx_mod_function_entry_fn)(struct CPUState* ctx, uint32_t address);

/* 1 when registered; 0 for a null or invalid identifier, a null callback, or an identifier
 * that already has that kind of callback. */
int psx_mod_register_activation_plugin(const char* id, psx_mod_plugin_fn activate);
int psx_mod_register_vblank_plugin(const char* id, psx_mod_plugin_fn vblank);

/* Non-zero once the guest has reached the game's entry point or its compiled text. */
int psx_mod_game_started(void);

/* The effective value of an option of a package's feature (the player's choice or the
 * option's default), with its NUL, into out. Only while a committed plan is in force; 0 with an
 * empty buffer when there is none, the value is empty or it does not fit (never truncated). */
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id,
                         char* out, uint32_t out_size);
/* The path of a resource the player chose for the package and feature of the plugin whose
 * callback is running; 0 with an empty buffer outside a plugin callback or when none fits. */
int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t out_size);

/* Guest memory through the bus, in any address form, with the bus's side effects. */
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
/* A word store that replaces an instruction: compiled code made from the old word is dropped. */
void psx_mod_write_code_word(uint32_t address, uint32_t value);

/* Zero-filled bytes in the 1 MB mod memory window, or in the mod GPU-DMA window that GPU linked
 * lists may point into: their guest address, or 0 when they do not fit. */
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

/* Per-side horizontal margin in guest pixels by which screen-space culling is widened (0
 * without widescreen), and the displayed picture's size. */
int psx_mod_widescreen_x_margin(void);
int psx_mod_display_width(void);
int psx_mod_display_height(void);

/* A callback for each dispatch of exactly this guest address (not masked; never 0) in the
 * interpreter. 0 for an empty name, a null callback, or a name already registered there. */
int psx_mod_register_function_entry_plugin(const char* name, uint32_t address,
                                           psx_mod_function_entry_fn callback);

#ifdef __cplusplus
}
#endif

#endif /* PSX_MOD_PLUGIN_H */
