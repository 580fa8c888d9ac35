// The front end's side of save states: told after every slot save or load attempt and after a
// state was loaded, so it can tell the player and forget host state that no longer matches.
#pragma once

// After every save or load attempt on a slot (0-based): a toast, and the input guard after a
// good load, the menu's slots refreshed after a good save.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// After a whole state was loaded from a slot or the rewind ring.
void psx_frontend_on_savestate_loaded(void);
// After the self-check (or a rollback) loaded an in-memory snapshot.
void psx_frontend_on_rb_snap_loaded(void);
