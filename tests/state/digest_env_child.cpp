// For state_digest_test: with PSX_RB_SPU_DIG_REGS_ONLY as the parent set it, does a change of
// sound RAM move the SPU and aux digests? argv[1] "1": it must, "0": it must not. Exit 0 when
// the digests behaved as expected, 1 when not, 2 on a wrong call.
#include <cstdio>
#include <cstring>

#include "devices/spu.h"
#include "state/netplay_state_digest.h"

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "0") != 0 && strcmp(argv[1], "1") != 0)) {
    fprintf(stderr, "usage: %s 0|1\n", argv[0]);
    return 2;
  }
  const bool counts = argv[1][0] == '1';
  const uint32_t aux = netplay_aux_digest(), spu = netplay_spu_digest();
  spu_get_ram_ptr()[77] ^= 1;
  const bool aux_moved = netplay_aux_digest() != aux, spu_moved = netplay_spu_digest() != spu;
  if (aux_moved != counts || spu_moved != counts) {
    fprintf(stderr, "sound RAM %s the digests (aux %d, spu %d)\n",
            counts ? "should move" : "should not move", aux_moved, spu_moved);
    return 1;
  }
  return 0;
}
