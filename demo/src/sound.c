/* SPU set-up and the tune's sequencer. The sound bank (made at build time by mkdemosound)
 * goes into sound RAM at 0x1000 by DMA channel 4, the reverb work area at the top of sound
 * RAM is cleared the same way, then sixteenth-note steps of eight frames key the voices on
 * and off: lead, bass, bass drum, a noise hat, a three-voice pad and the wall blip.
 * Everything follows the frame number alone, like the picture. The upload goes one 1 KB
 * DMA a frame without waiting, so no frame runs late.
 *
 * The bank's size matters to the picture tests: with it the executable is five sectors longer
 * than without sound, which the drive reads at double speed in exactly two frames, so the
 * game starts at the same point of a frame and every frame lands where it did. */
#include "sound.h"

#include "sound_bank.h"

#define IO16(a) (*(volatile u16 *)(a))

#define SPU_VOICE(v, off) IO16(0x1F801C00 + 16 * (v) + (off))
#define V_VOL_L 0x0
#define V_VOL_R 0x2
#define V_PITCH 0x4
#define V_START 0x6
#define V_ADSR_LO 0x8
#define V_ADSR_HI 0xA
#define SPU_MAIN_L IO16(0x1F801D80)
#define SPU_MAIN_R IO16(0x1F801D82)
#define SPU_REV_OUT_L IO16(0x1F801D84)
#define SPU_REV_OUT_R IO16(0x1F801D86)
#define SPU_KON_LO IO16(0x1F801D88)
#define SPU_KON_HI IO16(0x1F801D8A)
#define SPU_KOFF_LO IO16(0x1F801D8C)
#define SPU_KOFF_HI IO16(0x1F801D8E)
#define SPU_PMON_LO IO16(0x1F801D90)
#define SPU_NON_LO IO16(0x1F801D94)
#define SPU_EON_LO IO16(0x1F801D98)
#define SPU_EON_HI IO16(0x1F801D9A)
#define SPU_REV_BASE IO16(0x1F801DA2)
#define SPU_XFER_ADDR IO16(0x1F801DA6)
#define SPU_CTRL IO16(0x1F801DAA)
#define SPU_XFER_CTRL IO16(0x1F801DAC)
#define SPU_STAT IO16(0x1F801DAE)
#define SPU_CD_VOL_L IO16(0x1F801DB0)
#define SPU_CD_VOL_R IO16(0x1F801DB2)
#define SPU_REVERB(i) IO16(0x1F801DC0 + 2 * (i))

#define D4_MADR IO32(0x1F8010C0)
#define D4_BCR IO32(0x1F8010C4)
#define D4_CHCR IO32(0x1F8010C8)
#define DPCR_SPU_ENABLE (0xBu << 16) /* channel 4 on, priority 3 */
#define CHCR_TO_DEVICE_BLOCKS 0x01000201u

#define CTRL_ON 0xC000u        /* SPU enable, unmute */
#define CTRL_REVERB 0x0080u    /* reverb may write its work area */
#define CTRL_DMA_WRITE 0x0020u /* transfer mode: DMA write */
#define CTRL_NOISE 0x3F00u     /* fastest noise clock: shift 15, step 3 */

#define BANK_UNITS 0x200u      /* sound RAM 0x1000: the capture buffers lie below */
#define REVERB_BYTES 0x1F40u   /* the "Studio Small" work area */
#define REVERB_UNITS ((0x80000u - REVERB_BYTES) / 8)
#define CLEAR_BYTES 0x2000u    /* whole pieces up to the end of sound RAM, the work area in them */
#define CLEAR_UNITS ((0x80000u - CLEAR_BYTES) / 8)

#define PIECE_BYTES 1024 /* one DMA a frame */
#define STEP_FRAMES 8
#define PATTERN_STEPS 64

enum { V_LEAD, V_BASS, V_KICK, V_HAT, V_PAD0, V_PAD1, V_PAD2, V_BLIP };

/* The "Studio Small" reverb (hardware documentation, SPU Reverb Examples). */
static const u16 k_reverb[32] = {
    0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
    0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
    0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7,
    0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000,
};

/* A minor: Am, F, C, G, one bar (16 steps) each; 0 is a rest. */
static const u8 k_lead[PATTERN_STEPS] = {
    69, 0, 72, 0, 76, 0, 74, 72, 0, 69, 0, 0, 71, 72, 0, 0,
    69, 0, 65, 0, 69, 0, 72, 0, 74, 0, 72, 69, 0, 0, 65, 0,
    67, 0, 72, 0, 76, 0, 79, 0, 76, 74, 72, 0, 74, 0, 76, 0,
    74, 0, 71, 0, 67, 0, 71, 74, 0, 79, 0, 77, 76, 0, 74, 0,
};
static const u8 k_bass_root[4] = {45, 41, 48, 43};
static const u8 k_pad[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};

static u32 s_zero[PIECE_BYTES / 4];
static u32 s_uploaded;    /* bytes of the bank and then of the reverb area sent */
static u32 s_music_start; /* the frame the tune starts at, 0 until the SPU is set up */

/* Starts one DMA piece into sound RAM and returns at once; -> 0 while the last piece is
 * still on its way. The demo's frames have no time to wait for a whole upload. */
static int dma_piece_to_spu(const void *src, u32 units)
{
    if (D4_CHCR & CHCR_BUSY)
        return 0;
    SPU_CTRL = CTRL_ON;
    SPU_XFER_CTRL = 0x0004;
    SPU_XFER_ADDR = (u16)units;
    SPU_CTRL = CTRL_ON | CTRL_DMA_WRITE;
    while ((SPU_STAT & 0x30) != CTRL_DMA_WRITE) {
    }
    DMA_DPCR |= DPCR_SPU_ENABLE;
    D4_MADR = (u32)src & 0x00FFFFFFu;
    D4_BCR = ((PIECE_BYTES / 64) << 16) | 16;
    D4_CHCR = CHCR_TO_DEVICE_BLOCKS;
    return 1;
}

static void voice_setup(u32 v, u32 offset, u16 vol_l, u16 vol_r, u16 adsr_lo, u16 adsr_hi)
{
    SPU_VOICE(v, V_VOL_L) = vol_l;
    SPU_VOICE(v, V_VOL_R) = vol_r;
    SPU_VOICE(v, V_START) = (u16)(BANK_UNITS + offset / 8);
    SPU_VOICE(v, V_ADSR_LO) = adsr_lo;
    SPU_VOICE(v, V_ADSR_HI) = adsr_hi;
    SPU_VOICE(v, V_PITCH) = 0x1000;
}

static void spu_setup(void)
{
    SPU_MAIN_L = 0;
    SPU_MAIN_R = 0;
    SPU_KOFF_LO = 0xFFFF;
    SPU_KOFF_HI = 0x00FF;
    SPU_PMON_LO = 0;
    SPU_NON_LO = 1u << V_HAT;
    SPU_EON_LO = (1u << V_LEAD) | (1u << V_PAD0) | (1u << V_PAD1) | (1u << V_PAD2) | (1u << V_BLIP);
    SPU_EON_HI = 0;
    SPU_CD_VOL_L = 0;
    SPU_CD_VOL_R = 0;

    /* Envelopes: attack rate in bits 8-14, decay 4-7, sustain level 0-3 (low word); sustain
     * mode and rate in 6-15, release in 0-5 (high word). */
    voice_setup(V_LEAD, sound_offset[SOUND_LEAD], 0x1000, 0x0C00, 0x0699, 0xCE05);
    voice_setup(V_BASS, sound_offset[SOUND_BASS], 0x1C00, 0x1C00, 0x048C, 0xCE04);
    voice_setup(V_KICK, sound_offset[SOUND_KICK], 0x2400, 0x2400, 0x000F, 0x0005);
    voice_setup(V_HAT, sound_offset[SOUND_SILENCE], 0x0500, 0x0700, 0x0030, 0x4405);
    voice_setup(V_PAD0, sound_offset[SOUND_LEAD], 0x0600, 0x0300, 0x16FF, 0x1FE7);
    voice_setup(V_PAD1, sound_offset[SOUND_LEAD], 0x0480, 0x0480, 0x16FF, 0x1FE7);
    voice_setup(V_PAD2, sound_offset[SOUND_LEAD], 0x0300, 0x0600, 0x16FF, 0x1FE7);
    voice_setup(V_BLIP, sound_offset[SOUND_BLIP], 0x2000, 0x2000, 0x000F, 0x0005);

    SPU_REV_BASE = (u16)REVERB_UNITS;
    for (u32 i = 0; i < 32; i++)
        SPU_REVERB(i) = k_reverb[i];
    SPU_REV_OUT_L = 0x2800;
    SPU_REV_OUT_R = 0x2800;
    SPU_CTRL = CTRL_ON | CTRL_REVERB | CTRL_NOISE;
    SPU_MAIN_L = 0x3000;
    SPU_MAIN_R = 0x3000;
}

/* The ball's x bounces every 144 frames, off the left wall at 0 and the right one at 72
 * (sprite.c: x = bounce(frame * 2, 288)). */
static void blip(u32 frame, u32 *on)
{
    u32 phase = frame % 144;
    if (phase != 0 && phase != 72)
        return;
    SPU_VOICE(V_BLIP, V_VOL_L) = phase ? 0x0C00 : 0x2800;
    SPU_VOICE(V_BLIP, V_VOL_R) = phase ? 0x2800 : 0x0C00;
    SPU_VOICE(V_BLIP, V_PITCH) = (u16)(0x0E00 + (frame / 144 % 4) * 0x0100);
    *on |= 1u << V_BLIP;
}

static void music(u32 tick, u32 *on, u32 *off)
{
    u32 step = tick / STEP_FRAMES % PATTERN_STEPS, sub = tick % STEP_FRAMES;
    u32 bar = step / 16;
    if (sub == 0) {
        u8 note = k_lead[step];
        if (note) {
            SPU_VOICE(V_LEAD, V_PITCH) = sound_lead_pitch[note];
            *on |= 1u << V_LEAD;
        }
        if ((step & 1) == 0) {
            /* Eighth notes, the root and its octave in turn. */
            SPU_VOICE(V_BASS, V_PITCH) = sound_bass_pitch[k_bass_root[bar] + ((step & 2) ? 12 : 0)];
            *on |= 1u << V_BASS;
        }
        if ((step & 3) == 0)
            *on |= 1u << V_KICK;
        if ((step & 3) == 2) {
            SPU_VOICE(V_HAT, V_PITCH) = 0x1000;
            *on |= 1u << V_HAT;
        }
        if ((step & 15) == 0) {
            for (u32 i = 0; i < 3; i++)
                SPU_VOICE(V_PAD0 + i, V_PITCH) = sound_lead_pitch[k_pad[bar][i]];
            *on |= 7u << V_PAD0;
        }
    }
    if (sub == 6 && !k_lead[(step + 1) % PATTERN_STEPS])
        *off |= 1u << V_LEAD;
    if (sub == 6 && (step & 1))
        *off |= 1u << V_BASS;
    if (sub == 2 && (step & 3) == 2)
        *off |= 1u << V_HAT;
    if (sub == 4 && (step & 15) == 15)
        *off |= 7u << V_PAD0;
}

void sound_frame(u32 frame)
{
    /* The bank in pieces, then zeros over the reverb area, then the voices and the reverb. */
    if (s_uploaded < sound_bank_bytes + CLEAR_BYTES) {
        const u32 at = s_uploaded;
        const int started = at < sound_bank_bytes
                                ? dma_piece_to_spu((const u8 *)sound_bank + at, BANK_UNITS + at / 8)
                                : dma_piece_to_spu(s_zero, CLEAR_UNITS + (at - sound_bank_bytes) / 8);
        if (started)
            s_uploaded = at + PIECE_BYTES;
        return;
    }
    if (!s_music_start) {
        if (D4_CHCR & CHCR_BUSY)
            return;
        SPU_CTRL = CTRL_ON;
        spu_setup();
        s_music_start = frame + 1;
        return;
    }
    if (frame < s_music_start)
        return;
    u32 on = 0, off = 0;
    music(frame - s_music_start, &on, &off);
    blip(frame, &on);
    if (off)
        SPU_KOFF_LO = (u16)off;
    if (on)
        SPU_KON_LO = (u16)on;
}
