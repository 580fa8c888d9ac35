/* Controller input: InitPAD/StartPAD/StopPAD and the priority-2 VBlank handler that
 * reads both ports through the controller port (SIO0) into the program's buffers, and the
 * port's packet exchange that the memory cards (kern_card.c) share.
 * Buffer layout: [0] status (0 ok, 0xFF no answer), [1] ID, [2..] the data bytes. */
#include "kernel.h"

#define PAD_BUF_MAX 0x22
#define SIO_FIFO    8

/* The waits count polls. The console's kernel gives up on a device's /ACK 100 us after the
 * byte's last clock, so an empty port costs a frame little more than one byte: a byte takes
 * 1,088 cycles at 250 kHz, 100 us are 3,387 cycles, and a pass of a wait loop here about 11
 * (the port's register read, the test and the count). */
#define SIO_BYTE_CYCLES 1088
#define SIO_ACK_CYCLES  3387
#define SIO_POLL_CYCLES 11
#define SIO_WAIT        ((SIO_BYTE_CYCLES + SIO_ACK_CYCLES) / SIO_POLL_CYCLES)

#define STAT_RX_READY 0x0002
#define STAT_ACK_LOW  0x0080 /* the devices' /ACK line, low while set */
#define CTRL_IRQ_ACK  0x0010

static u8 *s_buf[2];
static u32 s_size[2];
static u8 s_internal[2][PAD_BUF_MAX];
static u32 *s_button_dest;
static int s_started;
static int s_enabled;
static int s_clear = 1;

/* The port's interrupt flag (JOY_STAT bit 9) cannot be cleared while /ACK is still low, so
 * this waits for the line to rise first. Then I_STAT's bit goes before the port's flag:
 * interrupt 7 is edge-triggered, and an /ACK between the two the other way round would set
 * the port's flag again with no new edge, so I_STAT would never show it. -> 0 when /ACK
 * stays low (a device stuck on the line). */
static inline __attribute__((always_inline)) int sio_clear_irq(u16 ctrl)
{
    for (int i = 0; HW16(SIO_STAT) & STAT_ACK_LOW; i++)
        if (i == SIO_WAIT)
            return 0;
    HW32(I_STAT) = ~(1u << IRQ_PAD);
    HW16(SIO_CTRL) = ctrl | CTRL_IRQ_ACK;
    return 1;
}

/* Starts a packet on the port ctrl selects: 250 kHz, 8 bits, the /ACK interrupt enabled.
 * Whatever the receive FIFO still holds is read away first, so no reply from before is
 * taken for this packet's; the first read is unconditional because after power-on the
 * receive flag stays low until the data register has been read once. -> 0 when /ACK is
 * stuck low. */
int sio_select(u16 ctrl)
{
    HW16(SIO_MODE) = 0x000D;
    HW16(SIO_BAUD) = 0x0088;
    (void)HW8(SIO_DATA);
    for (int i = 0; i < SIO_FIFO && (HW16(SIO_STAT) & STAT_RX_READY); i++)
        (void)HW8(SIO_DATA);
    return sio_clear_irq(ctrl);
}

/* Ends a packet: the select line goes high, so the devices drop what they were doing. */
void sio_deselect(void)
{
    HW16(SIO_CTRL) = 0;
    HW32(I_STAT) = ~(1u << IRQ_PAD);
}

/* The device's /ACK raises interrupt 7 (masked, so it is only polled here). */
static inline __attribute__((always_inline)) int sio_wait_ack(void)
{
    for (int i = 0; i < SIO_WAIT; i++)
        if (HW32(I_STAT) & (1u << IRQ_PAD))
            return 1;
    return 0;
}

static inline __attribute__((always_inline)) int sio_wait_rx(void)
{
    for (int i = 0; i < SIO_WAIT; i++)
        if (HW16(SIO_STAT) & STAT_RX_READY)
            return 1;
    return 0;
}

/* One byte each way. more: the device must acknowledge it, as it does every byte of a
 * packet but the last; its /ACK comes once the reply is in, and the reply is read before
 * the next byte goes out. The last byte has no /ACK: its reply is there when the receive
 * flag rises (sio_select has read the data register, so the flag works). */
int sio_exchange(u16 ctrl, u8 out, u8 *in, int more)
{
    HW8(SIO_DATA) = out;
    if (more ? !sio_wait_ack() : !sio_wait_rx())
        return 0;
    *in = HW8(SIO_DATA);
    return more ? sio_clear_irq(ctrl) : 1;
}

/* One "read buttons" exchange with the pad on a port; fills dst (size bytes at most). */
static void pad_poll_port(int port, u8 *dst, u32 size)
{
    u16 ctrl = 0x1003 | (u16)(port << 13);
    u8 data[PAD_BUF_MAX - 2];
    u8 id = 0;
    u8 b = 0;
    u32 n = 0;
    int ok = 0;

    if (sio_select(ctrl) && sio_exchange(ctrl, 0x01, &b, 1) &&
        sio_exchange(ctrl, 0x42, &id, 1) && sio_exchange(ctrl, 0x00, &b, 1) && b == 0x5A) {
        n = (id & 0x0F) * 2u;
        if (n == 0)
            n = 32;
        if (n > sizeof(data))
            n = sizeof(data);
        ok = 1;
        for (u32 i = 0; i < n && ok; i++)
            ok = sio_exchange(ctrl, 0x00, &data[i], i + 1 < n);
    }
    sio_deselect();

    if (size > PAD_BUF_MAX)
        size = PAD_BUF_MAX;
    if (size == 0)
        return;
    dst[0] = ok ? 0x00 : 0xFF;
    if (!ok)
        return;
    if (size > 1)
        dst[1] = id;
    for (u32 i = 0; i < n && i + 2 < size; i++)
        dst[i + 2] = data[i];
}

/* B(16h): pad 1 in the low half, pad 2 in the high half, first button byte on top;
 * 0xFFFF (nothing pressed) for anything but a digital pad that answered. */
u32 PAD_dr(void)
{
    u32 result = 0;
    for (int port = 0; port < 2; port++) {
        const u8 *b = s_internal[port];
        u32 half = 0xFFFF;
        if (b[0] == 0 && b[1] == 0x41)
            half = ((u32)b[2] << 8) | b[3];
        result |= half << (16 * port);
    }
    if (s_button_dest)
        *s_button_dest = result;
    return result;
}

static u32 pad_func(void)
{
    if (!(HW32(I_STAT) & HW32(I_MASK) & (1u << IRQ_VBLANK)))
        return 0;
    if (s_enabled)
        for (int port = 0; port < 2; port++)
            if (s_buf[port])
                pad_poll_port(port, s_buf[port], s_size[port]);
    if (s_button_dest)
        PAD_dr();
    if (s_clear) {
        HW32(I_STAT) = ~(1u << IRQ_VBLANK);
        ReturnFromException();
    }
    return 0;
}

static struct intr_elem s_pad_elem = {0, 0, pad_func, 0};

/* The status bytes start at 0xFF (no answer yet), not at 0 with every button pressed. */
int InitPAD(u8 *buf1, u32 size1, u8 *buf2, u32 size2)
{
    s_buf[0] = buf1;
    s_size[0] = size1;
    s_buf[1] = buf2;
    s_size[1] = size2;
    for (int port = 0; port < 2; port++) {
        if (!s_buf[port])
            continue;
        memset(s_buf[port], 0, s_size[port] < PAD_BUF_MAX ? s_size[port] : PAD_BUF_MAX);
        if (s_size[port])
            s_buf[port][0] = 0xFF;
    }
    s_enabled = 1;
    return 1;
}

/* The VBlank reaches this priority-2 handler only if the counter handler lets it pass. */
int StartPAD(void)
{
    u32 sr = k_irq_save();
    SysEnqIntRP(2, &s_pad_elem);
    ChangeClearRCnt(3, 0);
    HW32(I_MASK) |= 1u << IRQ_VBLANK;
    s_started = 1;
    k_irq_restore(sr);
    return 1;
}

int StopPAD(void)
{
    u32 sr = k_irq_save();
    SysDeqIntRP(2, &s_pad_elem);
    ChangeClearRCnt(3, 1);
    s_started = 0;
    k_irq_restore(sr);
    return 1;
}

int PAD_init(u32 type, u32 *button_dest, u32 unused1, u32 unused2)
{
    (void)unused1;
    (void)unused2;
    if (type != 0x20000000 && type != 0x20000001)
        return 0;
    InitPAD(s_internal[0], PAD_BUF_MAX, s_internal[1], PAD_BUF_MAX);
    StartPAD();
    s_button_dest = button_dest;
    return 2;
}

int ChangeClearPad(int flag)
{
    int old = s_clear;
    s_clear = flag != 0;
    return old;
}

/* Called after SetConf rebuilt the chains, so running pads keep running. */
void pads_reenqueue(void)
{
    if (s_started)
        SysEnqIntRP(2, &s_pad_elem);
}

void pads_reset(void)
{
    s_buf[0] = s_buf[1] = 0;
    s_size[0] = s_size[1] = 0;
    s_button_dest = 0;
    s_started = 0;
    s_enabled = 0;
    s_clear = 1;
    memset(s_internal, 0xFF, sizeof(s_internal));
}
