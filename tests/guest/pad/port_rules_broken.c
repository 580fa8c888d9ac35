/* Breaks each rule of the controller port's protocol once, on the pad in port 1, so the test
 * that watches the port can show it sees them; everything else goes the console's way.
 * One packet, in order: the first reply read once the receive flag rose, with the data
 * register never read since power-on; the /ACK of the second byte acknowledged at the port
 * while the line is still low; the next byte written before the third byte's reply was read,
 * and its /ACK acknowledged at the port before I_STAT; and the select line dropped after the
 * pad acknowledged a byte and waits for the next. Then
 * a whole poll done right. Result: GUEST_RESULT_PASS when that poll answers as a digital pad
 * (0x41, 0x5A and two button bytes), which go to data word 0, first byte lowest. Linked away
 * from the demo's text, so it runs in the interpreter next to the demo's compiled unit. */
#include "psx_guest.h"

#include "sio_regs.h"

static void wait_ack_high(void)
{
    for (int i = 0; i < WAIT && (IO16(SIO_STAT) & STAT_ACK_LOW); i++) {
    }
}

/* I_STAT's bit first, then the port's flag. */
static void clear_irq(void)
{
    wait_ack_high();
    IO32(I_STAT) = ~IRQ_SIO;
    IO16(SIO_CTRL) = CTRL_SELECT | CTRL_ACK;
}

static void select_port(void)
{
    IO16(SIO_MODE) = 0x000D;
    IO16(SIO_BAUD) = 0x0088;
    IO32(I_STAT) = ~IRQ_SIO;
    IO16(SIO_CTRL) = CTRL_SELECT | CTRL_ACK;
}

/* One byte the console's way: sent, the /ACK awaited, the reply read, the flags cleared. */
static u8 exchange(u8 out)
{
    IO8(SIO_DATA) = out;
    wait_ack();
    u8 in = IO8(SIO_DATA);
    clear_irq();
    return in;
}

int main(void)
{
    select_port();

    /* The address byte: its reply read on the receive flag, the data register never read. */
    IO8(SIO_DATA) = 0x01;
    wait_rx();
    (void)IO8(SIO_DATA);
    wait_ack();
    clear_irq();

    /* The command: the interrupt flag cleared without waiting for /ACK to rise. */
    IO8(SIO_DATA) = 0x42;
    wait_ack();
    (void)IO8(SIO_DATA);
    IO32(I_STAT) = ~IRQ_SIO;
    IO16(SIO_CTRL) = CTRL_SELECT | CTRL_ACK;

    /* 0x5A left unread, the first button byte written over it; its /ACK cleared at the port
     * first, I_STAT after. */
    IO8(SIO_DATA) = 0x00;
    wait_ack();
    wait_ack_high();
    IO16(SIO_CTRL) = CTRL_SELECT | CTRL_ACK;
    IO32(I_STAT) = ~IRQ_SIO;
    (void)exchange(0x00);

    /* The pad acknowledged the first button byte: it waits for the second, and the select
     * line goes high. */
    IO16(SIO_CTRL) = 0;
    IO32(I_STAT) = ~IRQ_SIO;

    /* A whole poll, the console's way: the receive FIFO read empty first. */
    (void)IO8(SIO_DATA);
    while (IO16(SIO_STAT) & STAT_RX_READY)
        (void)IO8(SIO_DATA);
    select_port();
    u32 reply = 0;
    (void)exchange(0x01);
    reply |= exchange(0x42);
    reply |= (u32)exchange(0x00) << 8;
    reply |= (u32)exchange(0x00) << 16;
    IO8(SIO_DATA) = 0x00;
    int last = wait_rx();
    reply |= (u32)IO8(SIO_DATA) << 24;
    IO16(SIO_CTRL) = 0;
    IO32(I_STAT) = ~IRQ_SIO;

    guest_report_data(0, reply);
    return last && (reply & 0xFFFF) == 0x5A41 ? GUEST_RESULT_PASS : 0xBAD00001;
}
