/* The boot screen: 320x240 at 15 bits, a dark background with a three-colour band, the
 * title and any message in a 5x7 capital font. Every pixel of text is one monochrome
 * rectangle command, so no texture or VRAM upload is involved. */
#define BIOS_PART_ROM
#include "kernel.h"
#include "rom_screen.h"

#define GPU_WAIT 0x20000

/* Glyph rows, bit 4 = leftmost column. Lower case draws as upper case. */
static const char s_glyph_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:/!?,()'";
static const u8 s_glyphs[][7] = {
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, /* A */
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, /* B */
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, /* C */
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, /* D */
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, /* E */
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, /* F */
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, /* G */
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, /* H */
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, /* I */
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, /* J */
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, /* K */
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, /* L */
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, /* M */
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, /* N */
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, /* O */
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, /* P */
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, /* Q */
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, /* R */
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, /* S */
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, /* T */
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, /* U */
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, /* V */
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, /* W */
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, /* X */
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}, /* Y */
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, /* Z */
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, /* 0 */
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, /* 1 */
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, /* 2 */
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, /* 3 */
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, /* 4 */
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, /* 5 */
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, /* 6 */
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, /* 7 */
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, /* 8 */
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, /* 9 */
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, /* . */
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, /* - */
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, /* : */
    {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}, /* / */
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}, /* ! */
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}, /* ? */
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, /* , */
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, /* ( */
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}, /* ) */
    {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}, /* ' */
};

static void gp0_ready(void)
{
    for (int i = 0; i < GPU_WAIT; i++)
        if (HW32(GPU_STAT) & (1u << 26))
            return;
}

static void gp0(u32 word)
{
    HW32(GPU_GP0) = word;
}

/* A one-word command, written once the GPU takes commands. */
static void gp0_command(u32 word)
{
    gp0_ready();
    gp0(word);
}

static void gp1(u32 word)
{
    HW32(GPU_GP1) = word;
}

static const u8 *glyph_for(char c)
{
    if (c >= 'a' && c <= 'z')
        c = (char)(c - 32);
    for (u32 i = 0; s_glyph_chars[i]; i++)
        if (s_glyph_chars[i] == c)
            return s_glyphs[i];
    return 0;
}

/* A monochrome rectangle (GP0 60h): any position and size, unlike the fill command. */
static void draw_rect(int x, int y, int w, int h, u32 color)
{
    gp0_ready();
    gp0(0x60000000 | (color & 0xFFFFFF));
    gp0(((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF));
    gp0(((u32)(h & 0xFFFF) << 16) | (u32)(w & 0xFFFF));
}

/* The fill command (GP0 02h): x and width in steps of 16 pixels. */
void screen_fill(int x, int y, int w, int h, unsigned int color)
{
    gp0_ready();
    gp0(0x02000000 | (color & 0xFFFFFF));
    gp0(((u32)(y & 0xFFFF) << 16) | (u32)(x & 0x3F0));
    gp0(((u32)(h & 0x1FF) << 16) | (u32)((w + 15) & 0x7F0));
}

int screen_text_width(const char *text, int scale)
{
    int n = 0;
    while (text[n])
        n++;
    return n ? (n * 6 - 1) * scale : 0;
}

void screen_text(int x, int y, int scale, unsigned int color, const char *text)
{
    for (; *text; text++, x += 6 * scale) {
        const u8 *g = glyph_for(*text);
        if (!g)
            continue;
        for (int row = 0; row < 7; row++) {
            u32 bits = g[row];
            int col = 0;
            while (col < 5) {
                if (!(bits & (0x10u >> col))) {
                    col++;
                    continue;
                }
                int run = 1; /* one rectangle per run of lit pixels */
                while (col + run < 5 && (bits & (0x10u >> (col + run))))
                    run++;
                draw_rect(x + col * scale, y + row * scale, run * scale, scale, color);
                col += run;
            }
        }
    }
}

void screen_text_centered(int y, int scale, unsigned int color, const char *text)
{
    screen_text((SCREEN_W - screen_text_width(text, scale)) / 2, y, scale, color, text);
}

void screen_init(void)
{
    gp1(0x00000000);                       /* reset */
    gp1(0x03000001);                       /* display off while drawing */
    gp1(0x06000000 | (0xC60u << 12) | 0x260); /* horizontal range, 320 pixels */
    gp1(0x07000000 | (0x100u << 10) | 0x010); /* vertical range, 240 lines */
    gp1(0x08000001);                       /* 320x240, NTSC, 15 bits */
    gp1(0x05000000);                       /* display from VRAM 0,0 */
    gp0_command(0xE1000400);               /* drawing to the display area allowed */
    gp0_command(0xE2000000);
    gp0_command(0xE3000000);               /* drawing area 0,0 .. 319,239 */
    gp0_command(0xE4000000 | (239u << 10) | 319);
    gp0_command(0xE5000000);
    gp0_command(0xE6000000);

    screen_fill(0, 0, SCREEN_W, SCREEN_H, COLOR_BACKGROUND);
    screen_fill(0, 92, SCREEN_W, 4, 0x2020C0);
    screen_fill(0, 96, SCREEN_W, 4, 0x20C020);
    screen_fill(0, 100, SCREEN_W, 4, 0xC02020);
    screen_text_centered(52, 4, COLOR_TITLE, "OpenBIOS");
    screen_text_centered(116, 1, COLOR_SUBTITLE, "open-source BIOS for psxtrelvik");
    gp1(0x03000000);                       /* display on */
}

/* Two centred lines in the message area below the title. */
void screen_message(const char *line1, const char *line2)
{
    screen_fill(0, 150, SCREEN_W, 60, COLOR_BACKGROUND);
    if (line1)
        screen_text_centered(160, 2, COLOR_MESSAGE, line1);
    if (line2)
        screen_text_centered(184, 1, COLOR_SUBTITLE, line2);
}

/* Counts VBlanks on the interrupt controller's status bit (the line stays masked). */
void screen_wait_vblank(int frames)
{
    for (int f = 0; f < frames; f++) {
        HW32(I_STAT) = ~(1u << IRQ_VBLANK);
        for (int i = 0; i < 0x200000; i++)
            if (HW32(I_STAT) & (1u << IRQ_VBLANK))
                break;
    }
}
