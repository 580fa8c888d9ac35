/* The CD-ROM driver: commands through the controller's registers, answered by interrupt.
 * The priority-0 handler acts only while a kernel command is in flight, so a game's own
 * CD-ROM code keeps its interrupts. When interrupts cannot arrive (inside the exception
 * handler, or with them masked) the waits poll the interrupt line instead. Sectors are
 * moved by DMA channel 3, before the data-ready interrupt is acknowledged.
 *
 * A drive is not ready at once: after power-on or a new disc its motor spins up for about a
 * second, and until then it answers reads with error 80h ("cannot respond yet"). Init is
 * therefore followed by GetStat once a VBlank until the motor bit is set; a read that is
 * refused as not ready is tried again a few frames later, for several seconds; a seek error
 * or a missing answer is retried a few times, spaced out; a refused command (invalid
 * command, parameter or count) or an opened lid ends the read at once. Every failure is
 * named on the TTY. */
#include "kernel.h"

#define CD_CMD_GETSTAT  0x01
#define CD_CMD_SETLOC   0x02
#define CD_CMD_READN    0x06
#define CD_CMD_PAUSE    0x09
#define CD_CMD_INIT     0x0A
#define CD_CMD_DEMUTE   0x0C
#define CD_CMD_SETMODE  0x0E

#define CD_WAIT_LOOPS   8000000
#define CD_RETRIES      3       /* tries of a read that fails for another reason than "not ready" */
#define CD_MOTOR_FRAMES 300     /* how long Init waits for the motor: five seconds */
#define CD_READY_FRAMES 300     /* how long a read waits for a drive that is not ready */
#define CD_RETRY_FRAMES 10      /* between two tries of a read */

#define CD_STAT_MOTOR   0x02
#define CD_STAT_LID     0x10

/* Error bytes of an INT5 answer; CD_ERR_NO_ANSWER is the driver's own (a timeout). */
#define CD_ERR_NOT_READY 0x80
#define CD_ERR_NO_ANSWER 0xFF

static struct {
    volatile u32 events;   /* bit n: INTn seen since the command was sent */
    volatile u8 resp[16];
    volatile u8 resp_count;
    volatile u8 last_stat;
    volatile u8 error;     /* error byte of the last failed command, CD_ERR_NO_ANSWER, or 0 */
    volatile u8 busy;      /* a kernel command is in flight */
    volatile u8 reading;
    volatile u32 left;     /* sectors still to come */
    volatile u32 dst;
    u8 initialised;
    u8 enqueued;
} s_cd;

static int cd_dma_sector(u32 dst)
{
    HW32(DMA_DPCR) |= 0x8000 | (3u << 12);
    HW32(DMA_MADR(DMA_CH_CDROM)) = dst;
    HW32(DMA_BCR(DMA_CH_CDROM)) = 0x00010200;
    HW32(DMA_CHCR(DMA_CH_CDROM)) = 0x11000000;
    for (int i = 0; i < 1000000; i++)
        if (!(HW32(DMA_CHCR(DMA_CH_CDROM)) & 0x01000000))
            return 1;
    return 0;
}

/* One controller interrupt: read its type and response, move a delivered sector, then
 * acknowledge. */
static void cd_service(void)
{
    HW32(I_STAT) = ~(1u << IRQ_CDROM);
    HW8(CD_REG0) = 1;
    u32 type = HW8(CD_REG3) & 7;
    u32 n = 0;
    while ((HW8(CD_REG0) & 0x20) && n < 16)
        s_cd.resp[n++] = HW8(CD_REG1);
    s_cd.resp_count = (u8)n;
    if (n)
        s_cd.last_stat = s_cd.resp[0];
    if (type == 5)
        s_cd.error = n >= 2 ? s_cd.resp[1] : 0;

    if (type == 1 && s_cd.reading && s_cd.left) {
        HW8(CD_REG0) = 0;
        HW8(CD_REG3) = 0x80;
        int moved = cd_dma_sector(s_cd.dst);
        HW8(CD_REG3) = 0x00;
        if (moved) {
            s_cd.dst += 2048;
            if (--s_cd.left == 0) {
                s_cd.reading = 0;
                DeliverEvent(0xF0000003, 0x10);
            }
        } else {
            type = 5;
            s_cd.error = CD_ERR_NO_ANSWER; /* the sector never came through DMA */
        }
    }
    HW8(CD_REG0) = 1;
    HW8(CD_REG3) = 0x1F;
    HW8(CD_REG0) = 0;
    if (type)
        s_cd.events |= 1u << type;
    if (type == 2)
        DeliverEvent(0xF0000003, 0x20);
    else if (type == 4)
        DeliverEvent(0xF0000003, 0x80);
    else if (type == 5)
        DeliverEvent(0xF0000003, 0x8000);
}

static u32 cd_irq_func(void)
{
    if (s_cd.busy && (HW32(I_STAT) & HW32(I_MASK) & (1u << IRQ_CDROM)))
        cd_service();
    return 0;
}

static struct intr_elem s_cd_elem = {0, 0, cd_irq_func, 0};

static int irqs_can_arrive(void)
{
    u32 sr = k_sr_get();
    return (sr & 0x401) == 0x401 && s_cd.enqueued && (HW32(I_MASK) & (1u << IRQ_CDROM));
}

/* Waits until one of the interrupt types in mask has been seen; 0 on a timeout. */
static int cd_wait(u32 mask)
{
    for (u32 i = 0; i < CD_WAIT_LOOPS; i++) {
        if (s_cd.events & mask)
            return 1;
        if (!irqs_can_arrive() && (HW32(I_STAT) & (1u << IRQ_CDROM)))
            cd_service();
    }
    return 0;
}

/* Waits for one of the answers in mask; 0 with the error noted when it was INT5 or none
 * came. */
static int cd_answer(u32 mask)
{
    if (!cd_wait(mask | (1u << 5))) {
        s_cd.error = CD_ERR_NO_ANSWER;
        return 0;
    }
    return !(s_cd.events & (1u << 5));
}

/* Sends one command; waits for its first response and, for two-stage commands, the
 * second. 1 on success, 0 on an error response or a timeout (s_cd.error says which). */
static int cd_command(u8 cmd, const u8 *params, int count, int two_stage)
{
    for (int i = 0; i < 100000 && (HW8(CD_REG0) & 0x80); i++) {
    }
    s_cd.events = 0;
    s_cd.error = 0;
    HW8(CD_REG0) = 0;
    for (int i = 0; i < count; i++)
        HW8(CD_REG2) = params[i];
    HW8(CD_REG1) = cmd;
    if (!cd_answer(1u << 3))
        return 0;
    return !two_stage || cd_answer(1u << 2);
}

/* What an error byte means, for the TTY. */
static const char *cd_error_text(u8 error)
{
    switch (error) {
    case CD_ERR_NOT_READY: return "drive not ready";
    case CD_ERR_NO_ANSWER: return "no answer from the drive";
    case 0x40: return "invalid command";
    case 0x20: return "wrong number of parameters";
    case 0x10: return "invalid parameter";
    case 0x08: return "lid opened";
    case 0x04: return "seek failed";
    default: return "drive error";
    }
}

/* About one VBlank per frame, counted on the interrupt controller's VBlank bit. Where the
 * kernel's own handler takes the bit first, the bounded poll stands in for the frame. */
static void cd_wait_frames(int frames)
{
    for (int f = 0; f < frames; f++) {
        HW32(I_STAT) = ~(1u << IRQ_VBLANK);
        for (int i = 0; i < 0x40000; i++)
            if (HW32(I_STAT) & (1u << IRQ_VBLANK))
                break;
    }
}

static u8 to_bcd(u32 v)
{
    return (u8)(((v / 10) << 4) | (v % 10));
}

static int cd_read_once(int count, u32 lba, void *dst)
{
    u8 mode = 0x80;
    u32 pos = lba + 150;
    u8 loc[3] = {to_bcd(pos / 4500), to_bcd((pos / 75) % 60), to_bcd(pos % 75)};
    if (!cd_command(CD_CMD_SETMODE, &mode, 1, 0) || !cd_command(CD_CMD_SETLOC, loc, 3, 0))
        return 0;
    s_cd.dst = (u32)dst;
    s_cd.left = (u32)count;
    s_cd.reading = 1;
    int ok = cd_command(CD_CMD_READN, 0, 0, 0);
    for (u32 i = 0; ok && s_cd.left && i < CD_WAIT_LOOPS; i++) {
        if (s_cd.events & (1u << 5))
            ok = 0;
        else if (!irqs_can_arrive() && (HW32(I_STAT) & (1u << IRQ_CDROM)))
            cd_service();
    }
    if (s_cd.left)
        ok = 0;
    s_cd.reading = 0;
    u8 error = s_cd.error ? s_cd.error : CD_ERR_NO_ANSWER;
    cd_command(CD_CMD_PAUSE, 0, 0, 1);
    s_cd.error = ok ? 0 : error; /* the read's failure, not the Pause's answer */
    return ok;
}

/* A(A5h): count 2048-byte sectors from lba into dst (word aligned); returns count, or
 * -1 on a read error. A drive that is not ready yet is waited for; other failures are
 * tried again, each time a little later. */
int CdReadSector(int count, u32 lba, void *dst)
{
    if (count <= 0 || ((u32)dst & 3))
        return count == 0 ? 0 : -1;
    s_cd.busy = 1;
    int ok = 0, failures = 0, waited = 0;
    for (;;) {
        ok = cd_read_once(count, lba, dst);
        if (ok)
            break;
        u8 error = s_cd.error;
        if (error == CD_ERR_NOT_READY) {
            if (waited >= CD_READY_FRAMES) {
                printf("cdrom: reading %d sectors at LBA %u: drive still not ready after %d frames\n", count, lba,
                       waited);
                break;
            }
            if (waited == 0)
                printf("cdrom: reading %d sectors at LBA %u: drive not ready, waiting\n", count, lba);
            cd_wait_frames(CD_RETRY_FRAMES);
            waited += CD_RETRY_FRAMES;
            continue;
        }
        /* A refused command or an opened lid does not get better by trying again. */
        int final = error == 0x10 || error == 0x20 || error == 0x40 || error == 0x08;
        if (++failures >= CD_RETRIES || final) {
            printf("cdrom: reading %d sectors at LBA %u failed: %s (stat %02x, %d tries)\n", count, lba,
                   cd_error_text(error), s_cd.last_stat, failures);
            break;
        }
        printf("cdrom: reading %d sectors at LBA %u: %s (stat %02x), trying again\n", count, lba,
               cd_error_text(error), s_cd.last_stat);
        cd_wait_frames(CD_RETRY_FRAMES * failures);
    }
    s_cd.busy = 0;
    return ok ? count : -1;
}

int CdGetStatus(void)
{
    s_cd.busy = 1;
    int ok = cd_command(CD_CMD_GETSTAT, 0, 0, 0);
    s_cd.busy = 0;
    return ok ? s_cd.last_stat : -1;
}

/* After Init: GetStat once a VBlank until the motor runs. 0 when the lid opens or the
 * motor is not on within CD_MOTOR_FRAMES. */
static int cd_wait_motor(void)
{
    for (int frames = 0;; frames++) {
        int stat = CdGetStatus();
        if (stat >= 0 && (stat & CD_STAT_MOTOR))
            return 1;
        if (stat >= 0 && (stat & CD_STAT_LID)) {
            printf("cdrom: the lid opened while the motor spun up\n");
            return 0;
        }
        if (frames >= CD_MOTOR_FRAMES) {
            if (stat < 0)
                printf("cdrom: GetStat failed: %s\n", cd_error_text(s_cd.error));
            printf("cdrom: the motor was not on after %d frames\n", frames);
            return 0;
        }
        cd_wait_frames(1);
    }
}

/* A disc is in when the drive reports its lid closed. */
int cd_disc_present(void)
{
    int stat = CdGetStatus();
    if (stat >= 0 && (stat & 0x10))
        stat = CdGetStatus(); /* the lid-open bit is reported once after closing */
    return stat >= 0 && !(stat & 0x10);
}

void cd_reenqueue(void)
{
    if (s_cd.enqueued)
        SysEnqIntRP(0, &s_cd_elem);
}

void cd_reset_state(void)
{
    s_cd.busy = 0;
    s_cd.reading = 0;
    s_cd.left = 0;
    s_cd.events = 0;
    s_cd.initialised = 0;
    s_cd.enqueued = 0;
}

/* A(54h)/A(71h) _96_init: reset the controller's interrupt state, install the handler,
 * initialise the drive, then mount the disc's file system. 1 when a disc is readable. */
int CdInit(void)
{
    u32 sr = k_irq_save();
    HW8(CD_REG0) = 1;
    HW8(CD_REG3) = 0x5F;
    HW8(CD_REG2) = 0x1F;
    HW8(CD_REG0) = 0;
    HW8(CD_REG3) = 0x00;
    HW32(MC_COM_DELAY) = 0x1325;
    HW32(I_STAT) = ~(1u << IRQ_CDROM);
    SysEnqIntRP(0, &s_cd_elem);
    s_cd.enqueued = 1;
    HW32(I_MASK) |= 1u << IRQ_CDROM;
    k_irq_restore(sr);

    s_cd.busy = 1;
    cd_command(CD_CMD_GETSTAT, 0, 0, 0);
    cd_command(CD_CMD_GETSTAT, 0, 0, 0);
    int ok = cd_command(CD_CMD_INIT, 0, 0, 1);
    if (!ok)
        printf("cdrom: Init failed: %s\n", cd_error_text(s_cd.error));
    cd_command(CD_CMD_DEMUTE, 0, 0, 0);
    s_cd.busy = 0;
    s_cd.initialised = 1;
    iso_forget();
    if (!ok || !cd_disc_present() || !cd_wait_motor())
        return 0;
    return iso_mount();
}

/* A(56h)/A(72h) _96_remove: take the kernel's handler out again. */
int CdRemove(void)
{
    u32 sr = k_irq_save();
    SysDeqIntRP(0, &s_cd_elem);
    s_cd.enqueued = 0;
    k_irq_restore(sr);
    return 1;
}
