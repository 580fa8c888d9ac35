/* ISO9660 on the CD-ROM: the primary volume descriptor, directory walks by path
 * ("\DIR\NAME.EXT;1", '/' accepted too, case-insensitive, the ";1" optional), the
 * current directory of "cd", and the wildcard search behind firstfile/nextfile.
 *
 * Directory records come from the disc, so a walk trusts none of them: an extent past the
 * volume's end is not read, a directory is scanned for at most DIR_MAX_BYTES, and a walk
 * that steps into a directory it already passed through stops. A failed walk leaves why in
 * iso_last_error (a BOOT_PROBLEM_ code, 0 when the name is simply not there). */
#include "kernel.h"
#include "boot_problem.h"

#define DIR_MAX_BYTES 0x40000 /* real directories are a few sectors */
#define WALK_MAX_DEPTH 16

static u8 s_dir_sector[2048] __attribute__((aligned(4)));
static u32 s_dir_sector_lba = 0xFFFFFFFF;

static struct {
    int mounted;
    u32 root_lba, root_size;
    u32 cwd_lba, cwd_size;
    u32 volume_sectors; /* from the volume descriptor; 0 when it gives none */
    int error;
} s_iso;

static struct {
    int active;
    u32 dir_lba, dir_size;
    u32 offset; /* byte offset of the next record in the directory */
    char pattern[32];
} s_find;

static u32 le32(const u8 *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
}

static const u8 *read_dir_sector(u32 lba)
{
    if (lba == s_dir_sector_lba)
        return s_dir_sector;
    if (CdReadSector(1, lba, s_dir_sector) != 1) {
        s_dir_sector_lba = 0xFFFFFFFF;
        s_iso.error = BOOT_PROBLEM_DIRECTORY_UNREADABLE;
        return 0;
    }
    s_dir_sector_lba = lba;
    return s_dir_sector;
}

void iso_forget(void)
{
    s_iso.mounted = 0;
    s_iso.error = 0;
    s_dir_sector_lba = 0xFFFFFFFF;
    s_find.active = 0;
}

int iso_mount(void)
{
    iso_forget();
    const u8 *pvd = read_dir_sector(16);
    if (!pvd || pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)
        return 0;
    const u8 *root = pvd + 156;
    s_iso.volume_sectors = le32(pvd + 80);
    s_iso.root_lba = le32(root + 2);
    s_iso.root_size = le32(root + 10);
    s_iso.cwd_lba = s_iso.root_lba;
    s_iso.cwd_size = s_iso.root_size;
    s_iso.mounted = 1;
    return 1;
}

/* Compares a path component with a directory record's name, both without ";version"
 * and a trailing '.', and case-insensitively. */
static int name_matches(const char *want, u32 want_len, const u8 *name, u32 name_len)
{
    for (u32 i = 0; i < name_len; i++)
        if (name[i] == ';')
            name_len = i;
    for (u32 i = 0; i < want_len; i++)
        if (want[i] == ';')
            want_len = i;
    if (name_len && name[name_len - 1] == '.')
        name_len--;
    if (want_len && want[want_len - 1] == '.')
        want_len--;
    if (want_len != name_len)
        return 0;
    for (u32 i = 0; i < name_len; i++)
        if (toupper((u8)want[i]) != toupper(name[i]))
            return 0;
    return 1;
}

int iso_last_error(void)
{
    return s_iso.error;
}

u32 iso_volume_sectors(void)
{
    return s_iso.volume_sectors;
}

/* An extent that lies inside the volume (when the volume descriptor gives its size). */
int iso_extent_ok(u32 lba, u32 size)
{
    u32 vol = s_iso.volume_sectors;
    u32 sectors = size / 2048 + (size % 2048 != 0);
    return !vol || (lba < vol && sectors <= vol - lba);
}

/* The record at byte offset *offset of a directory, advancing *offset; 0 at the end. */
static const u8 *next_record(u32 dir_lba, u32 dir_size, u32 *offset)
{
    if (!iso_extent_ok(dir_lba, dir_size)) {
        s_iso.error = BOOT_PROBLEM_DIRECTORY_PAST_END;
        return 0;
    }
    if (dir_size > DIR_MAX_BYTES)
        dir_size = DIR_MAX_BYTES;
    while (*offset < dir_size) {
        const u8 *sector = read_dir_sector(dir_lba + *offset / 2048);
        if (!sector)
            return 0;
        u32 in = *offset % 2048;
        u32 len = sector[in];
        if (len == 0 || in + len > 2048 || len < 34) {
            *offset = (*offset / 2048 + 1) * 2048; /* rest of this sector is padding */
            continue;
        }
        *offset += len;
        return sector + in;
    }
    return 0;
}

static int find_in_dir(u32 dir_lba, u32 dir_size, const char *name, u32 name_len, u32 *lba,
                       u32 *size, int *is_dir)
{
    u32 offset = 0;
    const u8 *rec;
    while ((rec = next_record(dir_lba, dir_size, &offset)) != 0) {
        u32 nlen = rec[32];
        if (33 + nlen > rec[0])
            continue;
        if (nlen == 1 && rec[33] <= 1)
            continue; /* "." and ".." */
        if (name_matches(name, name_len, rec + 33, nlen)) {
            *lba = le32(rec + 2);
            *size = le32(rec + 10);
            *is_dir = (rec[25] & 2) != 0;
            return 1;
        }
    }
    return 0;
}

/* Walks path from the root (leading separator) or the current directory. want_dir 1: the
 * last component must be a directory, 0: a file, -1: either (*is_dir says which). */
static int walk(const char *path, u32 *lba, u32 *size, int want_dir, int *is_dir_out)
{
    s_iso.error = 0;
    if (!s_iso.mounted && !iso_mount())
        return 0;
    u32 cur_lba = s_iso.cwd_lba;
    u32 cur_size = s_iso.cwd_size;
    if (*path == '\\' || *path == '/') {
        cur_lba = s_iso.root_lba;
        cur_size = s_iso.root_size;
    }
    u32 passed[WALK_MAX_DEPTH];
    u32 depth = 0;
    int cur_is_dir = 1;
    for (;;) {
        while (*path == '\\' || *path == '/')
            path++;
        if (!*path)
            break;
        u32 len = 0;
        while (path[len] && path[len] != '\\' && path[len] != '/')
            len++;
        if (!cur_is_dir)
            return 0;
        /* A directory met again on the way down names itself or one above it. */
        for (u32 i = 0; i < depth; i++)
            if (passed[i] == cur_lba) {
                s_iso.error = BOOT_PROBLEM_DIRECTORY_LOOP;
                return 0;
            }
        if (depth == WALK_MAX_DEPTH)
            return 0;
        passed[depth++] = cur_lba;
        int is_dir = 0;
        if (!find_in_dir(cur_lba, cur_size, path, len, &cur_lba, &cur_size, &is_dir))
            return 0;
        cur_is_dir = is_dir;
        path += len;
    }
    if (want_dir >= 0 && cur_is_dir != (want_dir != 0))
        return 0;
    if (is_dir_out)
        *is_dir_out = cur_is_dir;
    *lba = cur_lba;
    *size = cur_size;
    return 1;
}

int iso_lookup(const char *path, u32 *lba, u32 *size)
{
    return walk(path, lba, size, 0, 0);
}

int iso_stat(const char *path, u32 *lba, u32 *size, int *is_dir)
{
    return walk(path, lba, size, -1, is_dir);
}

int iso_set_cwd(const char *path)
{
    u32 lba, size;
    if (!walk(path, &lba, &size, 1, 0))
        return 0;
    s_iso.cwd_lba = lba;
    s_iso.cwd_size = size;
    return 1;
}

/* '?' matches one character, '*' everything after it. */
static int wildcard_match(const char *pattern, const u8 *name, u32 name_len)
{
    u32 i = 0;
    for (; *pattern; pattern++, i++) {
        if (*pattern == '*')
            return 1;
        if (i >= name_len)
            return 0;
        if (*pattern != '?' && toupper((u8)*pattern) != toupper(name[i]))
            return 0;
    }
    return i == name_len;
}

static int find_step(struct direntry *de)
{
    const u8 *rec;
    while ((rec = next_record(s_find.dir_lba, s_find.dir_size, &s_find.offset)) != 0) {
        u32 nlen = rec[32];
        if (33 + nlen > rec[0] || (nlen == 1 && rec[33] <= 1))
            continue;
        const char *pattern = s_find.pattern;
        int has_version = strchr(pattern, ';') != 0;
        u32 cmp_len = nlen;
        if (!has_version)
            for (u32 i = 0; i < nlen; i++)
                if (rec[33 + i] == ';')
                    cmp_len = i;
        if (!wildcard_match(pattern, rec + 33, cmp_len))
            continue;
        u32 copy = nlen < sizeof(de->name) - 1 ? nlen : sizeof(de->name) - 1;
        memcpy(de->name, rec + 33, copy);
        de->name[copy] = 0;
        de->attr = 0;
        de->size = le32(rec + 10);
        de->next = 0;
        de->sector = le32(rec + 2);
        de->reserved = 0;
        return 1;
    }
    s_find.active = 0;
    return 0;
}

int iso_find_first(const char *path, struct direntry *de)
{
    const char *last = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/')
            last = p + 1;
    u32 dir_lba = 0, dir_size = 0;
    if (!s_iso.mounted && !iso_mount())
        return 0;
    if (last == path) {
        dir_lba = s_iso.cwd_lba;
        dir_size = s_iso.cwd_size;
    } else {
        char dir[64];
        u32 len = (u32)(last - path);
        if (len >= sizeof(dir))
            return 0;
        memcpy(dir, path, len);
        dir[len] = 0;
        if (!walk(dir, &dir_lba, &dir_size, 1, 0))
            return 0;
    }
    strncpy(s_find.pattern, *last ? last : "*", sizeof(s_find.pattern) - 1);
    s_find.pattern[sizeof(s_find.pattern) - 1] = 0;
    s_find.dir_lba = dir_lba;
    s_find.dir_size = dir_size;
    s_find.offset = 0;
    s_find.active = 1;
    return find_step(de);
}

int iso_find_next(struct direntry *de)
{
    if (!s_find.active)
        return 0;
    return find_step(de);
}
