/* The controller port's registers and the two waits the port programs here poll on: the
 * receive flag, and the device's /ACK (interrupt 7, masked, so only seen in I_STAT). */
#ifndef GUEST_PAD_SIO_REGS_H
#define GUEST_PAD_SIO_REGS_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;

#define IO16(a) (*(volatile u16 *)(a))
#define IO8(a)  (*(volatile u8 *)(a))
#define IO32(a) (*(volatile u32 *)(a))

#define SIO_DATA 0x1F801040
#define SIO_STAT 0x1F801044
#define SIO_MODE 0x1F801048
#define SIO_CTRL 0x1F80104A
#define SIO_BAUD 0x1F80104E
#define I_STAT   0x1F801070

#define STAT_RX_READY 0x0002
#define STAT_ACK_LOW  0x0080
#define CTRL_SELECT   0x1003 /* TX enable, select, /ACK interrupt enable; port 1 */
#define CTRL_ACK      0x0010
#define IRQ_SIO       0x80
#define WAIT          20000

static inline int wait_rx(void)
{
    for (int i = 0; i < WAIT; i++)
        if (IO16(SIO_STAT) & STAT_RX_READY)
            return 1;
    return 0;
}

static inline int wait_ack(void)
{
    for (int i = 0; i < WAIT; i++)
        if (IO32(I_STAT) & IRQ_SIO)
            return 1;
    return 0;
}

#endif
