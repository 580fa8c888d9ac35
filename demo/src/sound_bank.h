/* The sound bank mkdemosound (tools/adpcm) writes at build time: SPU ADPCM blocks, where
 * each sound starts (bytes from the start of the bank) and the pitch register values of the
 * looping tones for MIDI notes 0..127. The order of sound_offset is the tool's. */
#ifndef DEMO_SOUND_BANK_H
#define DEMO_SOUND_BANK_H

enum { SOUND_SILENCE, SOUND_LEAD, SOUND_BASS, SOUND_KICK, SOUND_BLIP };

extern const unsigned int sound_bank_bytes; /* a whole number of 1 KB pieces */
extern const unsigned int sound_offset[];
extern const unsigned int sound_bank[];
extern const unsigned short sound_lead_pitch[128];
extern const unsigned short sound_bass_pitch[128];

#endif /* DEMO_SOUND_BANK_H */
