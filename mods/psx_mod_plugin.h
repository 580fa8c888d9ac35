/* The C entry points through which native plugins compiled into the program register their
 * callbacks. Identifiers are 1 to 96 characters of a-z, 0-9, "-", "." and "_", not beginning or
 * ending with "."; the first registration of an identifier's callback stays. */
#ifndef PSX_MOD_PLUGIN_H
#define PSX_MOD_PLUGIN_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*psx_mod_plugin_fn)(void);

/* 1 when registered; 0 for a null or invalid identifier, a null callback, or an identifier
 * that already has that kind of callback. */
int psx_mod_register_activation_plugin(const char* id, psx_mod_plugin_fn activate);
int psx_mod_register_vblank_plugin(const char* id, psx_mod_plugin_fn vblank);

#ifdef __cplusplus
}
#endif

#endif /* PSX_MOD_PLUGIN_H */
