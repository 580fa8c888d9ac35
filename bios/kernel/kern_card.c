/* Memory cards: sector transfers through the controller port, the card's directory (block
 * 0: the "MC" header, fifteen directory frames, the broken-sector list) and the files on
 * it, for the "bu00:" (slot 1) and "bu10:" (slot 2) devices and the low-level card calls.
 *
 * Every transfer is synchronous and runs with interrupts masked, so the pad handler never
 * cuts into a card exchange. Calls meant to be asynchronous complete before they return and
 * deliver their completion event at once. A file is a chain of 8 KB blocks; reads and
 * writes go by whole 128-byte sectors at sector-aligned positions. */
#include "kernel.h"

#define CARD_SECTOR_BYTES  128
#define CARD_SECTORS       0x400
#define CARD_FRAMES        15
#define CARD_BLOCK_SECTORS 64
#define CARD_BLOCK_BYTES   (CARD_SECTOR_BYTES * CARD_BLOCK_SECTORS)
#define CARD_BROKEN_FIRST  16
#define CARD_BROKEN_LAST   35
#define CARD_HEADER_COPY   63
#define CARD_NAME_MAX      20
#define CARD_SELECT        0x81
#define CARD_CMD_READ      0x52
#define CARD_CMD_WRITE     0x57
#define CARD_GOOD          0x47
#define CARD_NO_NEXT       0xFFFF

#define FRAME_FIRST   0x51
#define FRAME_MIDDLE  0x52
#define FRAME_LAST    0x53
#define FRAME_FREE    0xA0
#define FRAME_DELETED 0xA0 /* or-ed into the in-use state's low bits: A1, A2, A3 */

#define CARD_READY    0x01
#define CARD_TIMEOUT  0x11
#define CARD_FAILED   0x21

#define EV_CARD_LOW   0xF0000011
#define EV_CARD_HIGH  0xF4000001
#define EV_DONE       0x0004
#define EV_ERROR      0x8000

static u32 s_status[2] = {CARD_READY, CARD_READY};
static u32 s_last_port;
static int s_auto_format;
static int s_find_slot;
static int s_find_next;
static char s_find_pattern[CARD_NAME_MAX + 1];

static int card_exchange(u16 ctrl, u8 out, u8 *in, int more)
{
    return sio_exchange(ctrl, out, in, more);
}

/* One sector read or write; -> 1 when the card answered the whole command with 'G'. */
static int card_io(int slot, u8 cmd, u32 sector, u8 *buf)
{
    u16 ctrl = 0x1003 | (u16)(slot << 13);
    u8 msb = (u8)(sector >> 8), lsb = (u8)sector, r = 0, sum = msb ^ lsb;
    int answered = 0, ok = 0;
    u32 sr = k_irq_save();

    if (sio_select(ctrl) && card_exchange(ctrl, CARD_SELECT, &r, 1)) {
        answered = 1;
        ok = card_exchange(ctrl, cmd, &r, 1) && card_exchange(ctrl, 0, &r, 1) && r == 0x5A &&
             card_exchange(ctrl, 0, &r, 1) && r == 0x5D && card_exchange(ctrl, msb, &r, 1) &&
             card_exchange(ctrl, lsb, &r, 1);
    }
    if (ok && cmd == CARD_CMD_READ) {
        ok = card_exchange(ctrl, 0, &r, 1) && r == 0x5C && card_exchange(ctrl, 0, &r, 1) &&
             r == 0x5D && card_exchange(ctrl, 0, &r, 1) && r == msb &&
             card_exchange(ctrl, 0, &r, 1) && r == lsb;
        for (int i = 0; ok && i < CARD_SECTOR_BYTES; i++) {
            ok = card_exchange(ctrl, 0, &buf[i], 1);
            sum ^= buf[i];
        }
        u8 check = 0;
        ok = ok && card_exchange(ctrl, 0, &check, 1) && check == sum &&
             card_exchange(ctrl, 0, &r, 0) && r == CARD_GOOD;
    } else if (ok) {
        for (int i = 0; ok && i < CARD_SECTOR_BYTES; i++) {
            ok = card_exchange(ctrl, buf[i], &r, 1);
            sum ^= buf[i];
        }
        ok = ok && card_exchange(ctrl, sum, &r, 1) && card_exchange(ctrl, 0, &r, 1) &&
             r == 0x5C && card_exchange(ctrl, 0, &r, 1) && r == 0x5D &&
             card_exchange(ctrl, 0, &r, 0) && r == CARD_GOOD;
    }
    sio_deselect();
    k_irq_restore(sr);
    s_status[slot] = ok ? CARD_READY : answered ? CARD_FAILED : CARD_TIMEOUT;
    s_last_port = (u32)slot << 4;
    return ok;
}

static int card_read_sector(int slot, u32 sector, u8 *buf)
{
    return card_io(slot, CARD_CMD_READ, sector, buf);
}

static int card_write_sector(int slot, u32 sector, u8 *buf)
{
    return card_io(slot, CARD_CMD_WRITE, sector, buf);
}

static void frame_seal(u8 *frame)
{
    u8 x = 0;
    for (int i = 0; i < CARD_SECTOR_BYTES - 1; i++)
        x ^= frame[i];
    frame[CARD_SECTOR_BYTES - 1] = x;
}

static u32 frame_u32(const u8 *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
}

static void frame_put_u32(u8 *p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

/* Block 1..15's directory frame; -> 0 when the card does not answer. */
static int frame_read(int slot, int block, u8 *frame)
{
    return card_read_sector(slot, (u32)block, frame);
}

static int card_formatted(int slot)
{
    u8 s[CARD_SECTOR_BYTES];
    return card_read_sector(slot, 0, s) && s[0] == 'M' && s[1] == 'C';
}

static int name_matches(const char *pattern, const char *name)
{
    for (;; pattern++, name++) {
        if (*pattern == '*')
            return 1;
        if (*pattern == 0 || *name == 0)
            return *pattern == *name;
        if (*pattern != '?' && *pattern != *name)
            return 0;
    }
}

static void frame_name(const u8 *frame, char *out)
{
    for (int i = 0; i < CARD_NAME_MAX; i++)
        out[i] = (char)frame[0x0A + i];
    out[CARD_NAME_MAX] = 0;
}

/* The first block (1..15) of the in-use file matching pattern, from block `from` on. */
static int card_find(int slot, const char *pattern, int from, u8 *frame)
{
    char name[CARD_NAME_MAX + 1];
    for (int block = from; block <= CARD_FRAMES; block++) {
        if (!frame_read(slot, block, frame))
            return -1;
        if (frame[0] != FRAME_FIRST)
            continue;
        frame_name(frame, name);
        if (name_matches(pattern, name))
            return block;
    }
    return 0;
}

/* "bu00:" or "bu10:" -> the slot, 0 or 1; -1 for anything else. */
int card_slot_of(const char *name)
{
    if (!name || strncmp(name, "bu", 2) != 0)
        return -1;
    if ((name[2] != '0' && name[2] != '1') || name[3] != '0' || name[4] != ':')
        return -1;
    return name[2] - '0';
}

static const char *card_path(const char *path)
{
    while (*path == '\\' || *path == '/')
        path++;
    return path;
}

/* Opens or creates a file; fills the file's first block and size. -> 0 or an error number. */
int card_open(int slot, const char *path, u32 mode, u32 *first_block, u32 *size)
{
    u8 frame[CARD_SECTOR_BYTES];
    path = card_path(path);
    if (!path[0] || strlen(path) > CARD_NAME_MAX)
        return CARD_ERR_NOT_FOUND;
    if (!card_formatted(slot))
        return CARD_ERR_GENERAL;
    int block = card_find(slot, path, 1, frame);
    if (block < 0)
        return CARD_ERR_GENERAL;
    if (!(mode & CARD_MODE_CREATE)) {
        if (block == 0)
            return CARD_ERR_NOT_FOUND;
        *first_block = (u32)block;
        *size = frame_u32(frame + 4);
        return 0;
    }
    if (block != 0)
        return CARD_ERR_EXISTS;
    u32 blocks = mode >> 16;
    if (blocks == 0)
        blocks = 1;
    int chosen[CARD_FRAMES];
    u32 n = 0;
    for (int b = 1; b <= CARD_FRAMES && n < blocks; b++) {
        if (!frame_read(slot, b, frame))
            return CARD_ERR_GENERAL;
        if ((frame[0] & 0xF0) == FRAME_FREE)
            chosen[n++] = b;
    }
    if (n < blocks)
        return CARD_ERR_NO_SPACE;
    /* Later blocks first: the file appears only when its first frame is written. */
    for (int i = (int)n - 1; i >= 0; i--) {
        memset(frame, 0, sizeof(frame));
        frame[0] = i == 0 ? FRAME_FIRST : i == (int)n - 1 ? FRAME_LAST : FRAME_MIDDLE;
        if (i == 0) {
            frame_put_u32(frame + 4, n * CARD_BLOCK_BYTES);
            strncpy((char *)frame + 0x0A, path, CARD_NAME_MAX);
        }
        u32 next = i + 1 < (int)n ? (u32)(chosen[i + 1] - 1) : CARD_NO_NEXT;
        frame[8] = (u8)next;
        frame[9] = (u8)(next >> 8);
        frame_seal(frame);
        if (!card_write_sector(slot, (u32)chosen[i], frame))
            return CARD_ERR_GENERAL;
    }
    *first_block = (u32)chosen[0];
    *size = n * CARD_BLOCK_BYTES;
    return 0;
}

/* The card sector holding byte pos of the file starting at first_block; 0 when none. */
static u32 card_file_sector(int slot, u32 first_block, u32 pos)
{
    u8 frame[CARD_SECTOR_BYTES];
    u32 block = first_block;
    for (u32 k = pos / CARD_BLOCK_BYTES; k > 0; k--) {
        if (!frame_read(slot, (int)block, frame))
            return 0;
        u32 next = frame[8] | (frame[9] << 8);
        if (next >= CARD_FRAMES)
            return 0;
        block = next + 1;
    }
    return block * CARD_BLOCK_SECTORS + (pos % CARD_BLOCK_BYTES) / CARD_SECTOR_BYTES;
}

/* Whole sectors from a sector-aligned position; -> bytes moved, -1 for a misaligned call. */
int card_transfer(int slot, u32 first_block, u32 size, u32 *pos, u8 *buf, u32 len, int writing)
{
    if (len % CARD_SECTOR_BYTES || *pos % CARD_SECTOR_BYTES)
        return -1;
    if (*pos >= size)
        return 0;
    if (len > size - *pos)
        len = size - *pos;
    u32 done = 0;
    int ok = 1;
    while (done < len) {
        u32 sector = card_file_sector(slot, first_block, *pos);
        if (!sector) {
            ok = 0;
            break;
        }
        ok = writing ? card_write_sector(slot, sector, buf + done)
                     : card_read_sector(slot, sector, buf + done);
        if (!ok)
            break;
        done += CARD_SECTOR_BYTES;
        *pos += CARD_SECTOR_BYTES;
    }
    DeliverEvent(EV_CARD_HIGH, ok ? EV_DONE : EV_ERROR);
    return ok ? (int)done : -1;
}

static void fill_direntry(int block, const u8 *frame, struct direntry *de)
{
    memset(de, 0, sizeof(*de));
    for (int i = 0; i < CARD_NAME_MAX - 1; i++)
        de->name[i] = (char)frame[0x0A + i];
    de->attr = frame[0];
    de->size = frame_u32(frame + 4);
    de->sector = (u32)block * CARD_BLOCK_SECTORS;
}

struct direntry *card_firstfile(int slot, const char *path, struct direntry *de)
{
    u8 frame[CARD_SECTOR_BYTES];
    path = card_path(path);
    strncpy(s_find_pattern, path[0] ? path : "*", CARD_NAME_MAX);
    s_find_pattern[CARD_NAME_MAX] = 0;
    s_find_slot = slot;
    s_find_next = CARD_FRAMES + 1;
    if (!card_formatted(slot))
        return 0;
    int block = card_find(slot, s_find_pattern, 1, frame);
    if (block <= 0)
        return 0;
    s_find_next = block + 1;
    fill_direntry(block, frame, de);
    return de;
}

struct direntry *card_nextfile(struct direntry *de)
{
    u8 frame[CARD_SECTOR_BYTES];
    if (s_find_next > CARD_FRAMES)
        return 0;
    int block = card_find(s_find_slot, s_find_pattern, s_find_next, frame);
    if (block <= 0) {
        s_find_next = CARD_FRAMES + 1;
        return 0;
    }
    s_find_next = block + 1;
    fill_direntry(block, frame, de);
    return de;
}

/* Marks every frame of the file deleted (its data stays until the blocks are reused). */
int card_erase(int slot, const char *path)
{
    u8 frame[CARD_SECTOR_BYTES];
    path = card_path(path);
    if (!card_formatted(slot))
        return 0;
    int block = card_find(slot, path, 1, frame);
    for (int guard = 0; block > 0 && guard < CARD_FRAMES; guard++) {
        u32 next = frame[8] | (frame[9] << 8);
        frame[0] = (u8)(FRAME_DELETED | (frame[0] & 0x0F));
        frame_seal(frame);
        if (!card_write_sector(slot, (u32)block, frame))
            return 0;
        if (next >= CARD_FRAMES)
            return 1;
        block = (int)next + 1;
        if (!frame_read(slot, block, frame))
            return 0;
    }
    return block > 0;
}

/* A blank directory: the header, free frames, an empty broken-sector list, the header's copy. */
int card_format(int slot)
{
    u8 s[CARD_SECTOR_BYTES];
    for (u32 sector = 0; sector <= CARD_HEADER_COPY; sector++) {
        memset(s, 0, sizeof(s));
        if (sector == 0 || sector == CARD_HEADER_COPY) {
            s[0] = 'M';
            s[1] = 'C';
            frame_seal(s);
        } else if (sector <= CARD_FRAMES) {
            s[0] = FRAME_FREE;
            s[8] = s[9] = 0xFF;
            frame_seal(s);
        } else if (sector >= CARD_BROKEN_FIRST && sector <= CARD_BROKEN_LAST) {
            memset(s, 0xFF, 4);
            s[8] = s[9] = 0xFF;
            frame_seal(s);
        }
        if (!card_write_sector(slot, sector, s))
            return 0;
    }
    return 1;
}

/* ---- Kernel calls ---- */

int InitCARD(int pad_enable)
{
    (void)pad_enable;
    s_status[0] = s_status[1] = CARD_READY;
    return 1;
}

int StartCARD(void)
{
    return 1;
}

int StopCARD(void)
{
    return 1;
}

int bu_init(void)
{
    s_auto_format = 0;
    s_find_next = CARD_FRAMES + 1;
    return 1;
}

static int port_slot(u32 port)
{
    return (int)((port >> 4) & 1);
}

/* B(4Eh)/B(4Fh): one sector, finished when the call returns; the low-level event tells. */
int card_write(u32 port, u32 sector, u8 *src)
{
    if (sector >= CARD_SECTORS)
        return 0;
    int ok = card_write_sector(port_slot(port), sector, src);
    DeliverEvent(EV_CARD_LOW, ok ? EV_DONE : EV_ERROR);
    return 1;
}

int card_read(u32 port, u32 sector, u8 *dst)
{
    if (sector >= CARD_SECTORS)
        return 0;
    int ok = card_read_sector(port_slot(port), sector, dst);
    DeliverEvent(EV_CARD_LOW, ok ? EV_DONE : EV_ERROR);
    return 1;
}

int new_card(void)
{
    return 0;
}

int card_status(int slot)
{
    return (int)s_status[slot & 1];
}

int card_chan(void)
{
    return (int)s_last_port;
}

/* A(ABh): whether the card answers with a formatted header. */
int card_info(u32 port)
{
    int slot = port_slot(port);
    int ok = card_formatted(slot);
    if (!ok && s_auto_format && s_status[slot] != CARD_TIMEOUT)
        ok = card_format(slot);
    DeliverEvent(EV_CARD_HIGH, ok ? EV_DONE : EV_ERROR);
    return 1;
}

/* A(ACh): the directory is read on demand, so this only checks that it can be. */
int card_load(u32 port)
{
    u8 frame[CARD_SECTOR_BYTES];
    int slot = port_slot(port);
    int ok = card_formatted(slot);
    for (int b = 1; ok && b <= CARD_FRAMES; b++)
        ok = frame_read(slot, b, frame);
    DeliverEvent(EV_CARD_HIGH, ok ? EV_DONE : EV_ERROR);
    return 1;
}

int card_auto(int flag)
{
    s_auto_format = flag != 0;
    return 1;
}

void card_reset(void)
{
    s_status[0] = s_status[1] = CARD_READY;
    s_last_port = 0;
    s_auto_format = 0;
    s_find_next = CARD_FRAMES + 1;
}
