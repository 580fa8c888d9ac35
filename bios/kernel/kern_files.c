/* The file functions on "cdrom:" and the TTY ("tty:", and descriptors 0 and 1), with the
 * console's file control blocks at [0x140] and device control blocks at [0x150], and the
 * memory cards ("bu00:" slot 1, "bu10:" slot 2; the card side is in kern_card.c). */
#include "kernel.h"

#define FD_STDIN        0
#define FD_STDOUT       1
#define DEV_NONE        0
#define DEV_TTY         1
#define DEV_CDROM       2
#define DEV_CARD        3

#define ERR_OK          0x00
#define ERR_NOT_FOUND   0x02
#define ERR_BAD_FD      0x09
#define ERR_GENERAL     0x10
#define ERR_NO_DEVICE   0x13
#define ERR_BAD_SEEK    0x16
#define ERR_NO_FD       0x18

/* One open file, or one of the TTY's two fixed descriptors. `dcb` holds the address of an entry in
   s_dcb and decides which device code runs; `pos` is a byte offset, `lba` and `size` come from the
   disc or card lookup in open, and `disk_id` carries the card slot. */
struct fcb {
    u32 status; /* 0 free, else the access mode */
    u32 disk_id;
    u32 taddr;
    u32 tlen;
    u32 pos;
    u32 dev_flags;
    u32 error;
    u32 dcb;
    u32 size;
    u32 lba;
    u32 number;
};

/* Descriptive data only as far as these functions go: InstallDevices leaves `funcs` zero, and read
   and write pick the device by comparing entry addresses. */
struct dcb {
    const char *name;
    u32 flags;
    u32 sector_size;
    const char *long_name;
    u32 funcs[16];
};

static struct fcb s_fcb[FCB_COUNT];
static struct dcb s_dcb[DCB_COUNT];
/* One disc sector, shared by all descriptors. Its contents matter only within a single pass of the
   loop in cdrom_read. */
static u8 s_bounce[2048] __attribute__((aligned(4)));
/* Last failure on any descriptor. Success does not clear it, only files_reset does, so it means
   something only after a call that failed. */
static u32 s_errno;
/* nextfile gets no device name, so firstfile records here which search it has to continue. */
static int s_find_card;

static int fcb_device(const struct fcb *f)
{
    if (f->dcb == (u32)&s_dcb[0])
        return DEV_TTY;
    if (f->dcb == (u32)&s_dcb[1])
        return DEV_CDROM;
    if (f->dcb == (u32)&s_dcb[2])
        return DEV_CARD;
    return DEV_NONE;
}

static struct fcb *fcb_of(int fd)
{
    /* The cast turns a negative fd into a huge number, so one comparison rejects both ends of the
       range before s_fcb is indexed. */
    if ((u32)fd >= FCB_COUNT || !s_fcb[fd].status) {
        s_errno = ERR_BAD_FD;
        return 0;
    }
    return &s_fcb[fd];
}

/* Splits "dev[port]:path"; returns the device kind and points *path after the colon. */
static int parse_device(const char *name, const char **path)
{
    const char *colon = name ? strchr(name, ':') : 0;
    if (!colon)
        return DEV_NONE;
    u32 len = (u32)(colon - name);
    /* Drops the port digits from the end: "cdrom0:" goes from length 6 to 5 and then matches
       "cdrom" exactly. */
    while (len && todigit((u8)name[len - 1]) < 16)
        len--;
    *path = colon + 1;
    if (len == 5 && strncmp(name, "cdrom", 5) == 0)
        return DEV_CDROM;
    if (len == 3 && strncmp(name, "tty", 3) == 0)
        return DEV_TTY;
    /* Gets the whole name, not the trimmed length, because the port digits choose the slot. */
    if (card_slot_of(name) >= 0)
        return DEV_CARD;
    return DEV_NONE;
}

void InstallDevices(int ttyflag)
{
    (void)ttyflag;
    /* The order of the entries is fixed: fcb_device and open both rely on 0 being the TTY, 1 the
       CD-ROM and 2 the memory card. */
    memset(s_dcb, 0, sizeof(s_dcb));
    s_dcb[0].name = "tty";
    s_dcb[0].flags = 1;
    s_dcb[0].sector_size = 1;
    s_dcb[0].long_name = "CONSOLE";
    s_dcb[1].name = "cdrom";
    s_dcb[1].flags = 0x14;
    s_dcb[1].sector_size = 0x800;
    s_dcb[1].long_name = "CD-ROM";
    s_dcb[2].name = "bu";
    s_dcb[2].flags = 0x14;
    s_dcb[2].sector_size = 0x80;
    s_dcb[2].long_name = "MEMORY CARD";
    RAM32(TT_DCB) = (u32)s_dcb;
    RAM32(TT_DCB + 4) = sizeof(s_dcb);
}

void files_reset(void)
{
    memset(s_fcb, 0, sizeof(s_fcb));
    for (u32 i = 0; i < FCB_COUNT; i++)
        s_fcb[i].number = i;
    /* Must come before the loop below, which copies the TTY's flags out of s_dcb. */
    InstallDevices(0);
    for (int fd = FD_STDIN; fd <= FD_STDOUT; fd++) {
        s_fcb[fd].status = fd == FD_STDIN ? 1 : 2;
        s_fcb[fd].dcb = (u32)&s_dcb[0];
        s_fcb[fd].dev_flags = s_dcb[0].flags;
    }
    RAM32(TT_FCB) = (u32)s_fcb;
    RAM32(TT_FCB + 4) = sizeof(s_fcb);
    s_errno = 0;
}

int open(const char *name, u32 mode)
{
    const char *path = 0;
    int dev = parse_device(name, &path);
    if (dev == DEV_NONE) {
        s_errno = ERR_NO_DEVICE;
        return -1;
    }
    int fd = -1;
    /* Starts at 2 because 0 and 1 belong to the TTY. */
    for (int i = 2; i < FCB_COUNT; i++)
        if (!s_fcb[i].status) {
            fd = i;
            break;
        }
    if (fd < 0) {
        s_errno = ERR_NO_FD;
        return -1;
    }
    /* The block is only chosen here, not claimed. Its status stays 0 until the lookup or card_open
       has succeeded, so the error returns below have nothing to release. */
    struct fcb *f = &s_fcb[fd];
    u32 lba = 0, size = 0;
    if (dev == DEV_CDROM && !iso_lookup(path, &lba, &size)) {
        s_errno = ERR_NOT_FOUND;
        return -1;
    }
    int slot = dev == DEV_CARD ? card_slot_of(name) : 0;
    if (dev == DEV_CARD) {
        u32 err = (u32)card_open(slot, path, mode, &lba, &size);
        if (err) {
            s_errno = err;
            return -1;
        }
    }
    int dcb = dev == DEV_TTY ? 0 : dev == DEV_CDROM ? 1 : 2;
    memset(f, 0, sizeof(*f));
    /* A zero status means free, so mode 0 is stored as 1; otherwise the next open would hand out
       the same block again. */
    f->status = mode ? mode : 1;
    f->number = (u32)fd;
    f->disk_id = (u32)slot;
    f->dcb = (u32)&s_dcb[dcb];
    f->dev_flags = s_dcb[dcb].flags;
    f->lba = lba;
    f->size = size;
    return fd;
}

int close(int fd)
{
    struct fcb *f = fcb_of(fd);
    if (!f)
        return -1;
    /* Descriptors 0 and 1 stay open, yet closing them still counts as success. */
    if (fd > FD_STDOUT)
        f->status = 0;
    return fd;
}

/* Whence 0 from the start, 1 from the current position, 2 from the end of the file. */
int lseek(int fd, s32 offset, int whence)
{
    struct fcb *f = fcb_of(fd);
    if (!f)
        return -1;
    s32 base;
    if (whence == 0)
        base = 0;
    else if (whence == 1)
        base = (s32)f->pos;
    else if (whence == 2)
        base = (s32)f->size;
    else {
        f->error = s_errno = ERR_BAD_SEEK;
        return -1;
    }
    /* Only a negative result is refused. A position past the end is accepted, and cdrom_read then
       returns 0 there. With size 5000, whence 2 and offset -100 give 4900. */
    s32 pos = base + offset;
    if (pos < 0) {
        f->error = s_errno = ERR_BAD_SEEK;
        return -1;
    }
    f->pos = (u32)pos;
    return pos;
}

/* Any length; whole aligned sectors go straight to the destination. */
static int cdrom_read(struct fcb *f, u8 *dst, u32 len)
{
    /* Reading at or past the end is not an error. This test also keeps the subtraction below from
       wrapping. */
    if (f->pos >= f->size)
        return 0;
    if (len > f->size - f->pos)
        len = f->size - f->pos;
    u32 done = 0;
    /* Each pass takes either a run of whole sectors or a piece of one. For 6000 bytes from
       position 1000 into an aligned buffer: 1048 bytes through s_bounce, 2 sectors directly
       (4096), then the last 856 through s_bounce. */
    while (done < len) {
        u32 pos = f->pos;
        u32 in = pos % 2048;
        u32 lba = f->lba + pos / 2048;
        u32 left = len - done;
        if (in == 0 && left >= 2048 && ((u32)(dst + done) & 3) == 0) {
            u32 sectors = left / 2048;
            /* A run that comes back short is not counted at all, since `done` and `pos` move only
               after full success. */
            if (CdReadSector((int)sectors, lba, dst + done) != (int)sectors)
                break;
            done += sectors * 2048;
            f->pos += sectors * 2048;
            continue;
        }
        if (CdReadSector(1, lba, s_bounce) != 1)
            break;
        u32 n = 2048 - in;
        if (n > left)
            n = left;
        memcpy(dst + done, s_bounce + in, n);
        done += n;
        f->pos += n;
    }
    /* `len` was already cut to the file's end, so falling short here means a sector could not be
       read. The bytes copied before that are still returned. */
    if (done < len)
        f->error = s_errno = ERR_GENERAL;
    return (int)done;
}

/* Whole sectors at sector-aligned positions: anything else fails with a general error. */
static int card_file_io(struct fcb *f, u8 *buf, u32 len, int writing)
{
    /* `pos` is passed by address so that the transfer can move the file position itself. */
    int n = card_transfer((int)f->disk_id, f->lba, f->size, &f->pos, buf, len, writing);
    if (n < 0)
        f->error = s_errno = ERR_GENERAL;
    return n;
}

int read(int fd, void *dst, u32 len)
{
    struct fcb *f = fcb_of(fd);
    if (!f || !dst)
        return -1;
    switch (fcb_device(f)) {
    case DEV_CDROM:
        return cdrom_read(f, dst, len);
    case DEV_CARD:
        return card_file_io(f, dst, len, 0);
    /* The TTY delivers no input, so getc on it returns -1. */
    case DEV_TTY:
        return 0;
    default:
        return -1;
    }
}

int write(int fd, const void *src, u32 len)
{
    struct fcb *f = fcb_of(fd);
    if (!f || !src)
        return -1;
    if (fcb_device(f) == DEV_TTY) {
        tty_write(src, len);
        return (int)len;
    }
    if (fcb_device(f) == DEV_CARD)
        return card_file_io(f, (u8 *)src, len, 1);
    /* The disc cannot be written: 0 bytes, with no error recorded. */
    return 0;
}

int getc(int fd)
{
    /* Signed, so bytes from 0x80 up come back negative: 0x80 gives -128. */
    s8 c;
    return read(fd, &c, 1) == 1 ? (int)c : -1;
}

int putc(int c, int fd)
{
    char b = (char)c;
    return write(fd, &b, 1);
}

int ioctl(int fd, u32 cmd, u32 arg)
{
    (void)cmd;
    (void)arg;
    return fcb_of(fd) ? 0 : -1;
}

int isatty(int fd)
{
    struct fcb *f = fcb_of(fd);
    return f ? (int)((f->dev_flags >> 1) & 1) : 0;
}

int cd(const char *path)
{
    const char *rest = 0;
    if (parse_device(path, &rest) != DEV_CDROM) {
        s_errno = ERR_NO_DEVICE;
        return 0;
    }
    /* Forces the volume descriptor to be read again, which picks up a changed disc. Mounting also
       puts the current directory back to the root, so a path without a leading separator is
       resolved from there, and a failed cd does not keep the old directory. A disc search in
       progress ends too. */
    iso_forget();
    if (!iso_set_cwd(rest)) {
        s_errno = ERR_NOT_FOUND;
        return 0;
    }
    return 1;
}

struct direntry *firstfile(const char *name, struct direntry *de)
{
    const char *path = 0;
    if (!de)
        return 0;
    int dev = parse_device(name, &path);
    s_find_card = dev == DEV_CARD;
    if (dev == DEV_CARD)
        return card_firstfile(card_slot_of(name), path, de);
    if (dev != DEV_CDROM)
        return 0;
    return iso_find_first(path, de) ? de : 0;
}

struct direntry *nextfile(struct direntry *de)
{
    if (!de)
        return 0;
    if (s_find_card)
        return card_nextfile(de);
    return iso_find_next(de) ? de : 0;
}

/* B(45h): deletes a file on a memory card; -> 1, or 0 when there is none. */
int erase(const char *name)
{
    const char *path = 0;
    if (parse_device(name, &path) != DEV_CARD) {
        s_errno = ERR_NO_DEVICE;
        return 0;
    }
    if (!card_erase(card_slot_of(name), path)) {
        s_errno = ERR_NOT_FOUND;
        return 0;
    }
    return 1;
}

/* B(41h): writes a blank directory on a memory card; -> 1, or 0 when it failed. */
int format(const char *name)
{
    const char *path = 0;
    if (parse_device(name, &path) != DEV_CARD) {
        s_errno = ERR_NO_DEVICE;
        return 0;
    }
    if (!card_format(card_slot_of(name))) {
        s_errno = ERR_GENERAL;
        return 0;
    }
    return 1;
}

int get_errno(void)
{
    return (int)s_errno;
}

int get_error(int fd)
{
    /* Tests the descriptor itself rather than through fcb_of, so that asking about a bad one does
       not overwrite s_errno. */
    if ((u32)fd >= FCB_COUNT || !s_fcb[fd].status)
        return -1;
    return (int)s_fcb[fd].error;
}

int testdevice(const char *name)
{
    const char *path = 0;
    /* Looks at the name only; no file is opened or looked up. */
    return parse_device(name, &path) != DEV_NONE;
}

/* A(A4h): first sector of a file, -1 when it is not found. */
int CdGetLbn(const char *name)
{
    const char *path = name;
    u32 lba, size;
    /* A name without a colon is taken whole as a disc path. With one, the device must be the
       CD-ROM, and parse_device moves `path` past the colon. */
    if (name && strchr(name, ':') && parse_device(name, &path) != DEV_CDROM)
        return -1;
    return iso_lookup(path, &lba, &size) ? (int)lba : -1;
}
