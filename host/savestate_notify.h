// The front end's side of save states: told after every slot save or load attempt and after a
// state was loaded, so it can tell the player and forget host state that no longer matches.
#pragma once

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_loaded(void);
