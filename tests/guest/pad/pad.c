/* Controller port by its registers: one select period per command, each byte written,
 * its reply read once the receive flag rises, and the pad's /ACK (interrupt 7, masked,
 * so only polled in I_STAT) awaited before the next byte. Replies go to the report's data
 * words: word 0 the poll, 1 the configuration entry, 2 the mode switch, 3 the rumble map,
 * 4 and 5 the analog poll, 6 the digital poll after the mode switch back; each word packs
 * four reply bytes, first byte lowest. A missing /ACK where one is due fails the check. */
#include "psx_guest.h"

#include "sio_regs.h"

#define CHECK(n, cond) \
    do { \
        if (!(cond)) \
            return 0xBAD00000 | (n); \
    } while (0)

static u8 s_reply[16];

/* One select period: n bytes out, n replies into s_reply. -> 1 when every byte but the
 * last was acknowledged and the last was not. */
static int command(const u8 *out, int n)
{
    int ok = 1;
    IO16(SIO_MODE) = 0x000D;
    IO16(SIO_BAUD) = 0x0088;
    IO16(SIO_CTRL) = CTRL_SELECT;
    for (int i = 0; i < n; i++) {
        IO32(I_STAT) = ~IRQ_SIO;
        IO16(SIO_CTRL) = CTRL_SELECT | CTRL_ACK;
        IO8(SIO_DATA) = out[i];
        if (!wait_rx()) {
            ok = 0;
            break;
        }
        s_reply[i] = IO8(SIO_DATA);
        int acked = wait_ack();
        if (acked != (i + 1 < n))
            ok = 0;
    }
    IO16(SIO_CTRL) = 0;
    IO32(I_STAT) = ~IRQ_SIO;
    return ok;
}

static u32 pack(int first)
{
    return s_reply[first] | (s_reply[first + 1] << 8) | (s_reply[first + 2] << 16) |
           ((u32)s_reply[first + 3] << 24);
}

int main(void)
{
    static const u8 poll[] = {0x01, 0x42, 0x00, 0x00, 0x00};
    static const u8 poll_motors[] = {0x01, 0x42, 0x00, 0x40, 0xC0};
    static const u8 enter[] = {0x01, 0x43, 0x00, 0x01, 0x00};
    /* In analog mode 0x43 is answered like an analog poll: eight bytes. */
    static const u8 enter_analog[] = {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    static const u8 analog_lock[] = {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00};
    static const u8 rumble_map[] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    static const u8 leave[] = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    static const u8 poll8[] = {0x01, 0x42, 0x00, 0x40, 0xC0, 0x00, 0x00, 0x00, 0x00};
    static const u8 digital_unlock[] = {0x01, 0x44, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};

    IO16(SIO_CTRL) = 0x0040; /* reset the port */

    CHECK(1, command(poll, 5));
    CHECK(2, s_reply[1] == 0x41 && s_reply[2] == 0x5A);
    guest_report_data(0, pack(1));

    CHECK(3, command(enter, 5));
    guest_report_data(1, pack(1));
    CHECK(4, command(analog_lock, 9));
    CHECK(5, s_reply[1] == 0xF3);
    guest_report_data(2, pack(1));
    CHECK(6, command(rumble_map, 9));
    guest_report_data(3, pack(3));
    CHECK(7, command(leave, 9));

    CHECK(8, command(poll8, 9));
    CHECK(9, s_reply[1] == 0x73 && s_reply[2] == 0x5A);
    guest_report_data(4, pack(1));
    guest_report_data(5, pack(5));

    CHECK(10, command(enter_analog, 9));
    CHECK(11, command(digital_unlock, 9));
    CHECK(12, command(leave, 9));
    CHECK(13, command(poll_motors, 5));
    guest_report_data(6, pack(1));
    CHECK(14, s_reply[1] == 0x41);
    return GUEST_RESULT_PASS;
}
