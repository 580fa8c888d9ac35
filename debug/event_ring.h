// The event ring. Not built yet: until it lands, each caller's library holds a weak stand-in that
// does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

void event_ring_record(int kind, int detail);
void event_ring_record_aux(int kind, int detail, int aux);
