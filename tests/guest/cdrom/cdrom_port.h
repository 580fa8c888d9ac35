/* The CD-ROM controller driven through its registers, as the guest programs that read their
 * disc do it: a command with its parameters, the wait for its interrupt, the response and the
 * acknowledge. Static, so each program that includes it compiles its own copy. */
#ifndef CDROM_PORT_H
#define CDROM_PORT_H

#define CD_INDEX (*(volatile unsigned char *)0x1F801800)
#define CD_REG1 (*(volatile unsigned char *)0x1F801801)
#define CD_REG2 (*(volatile unsigned char *)0x1F801802)
#define CD_REG3 (*(volatile unsigned char *)0x1F801803)

/* Polls before a wait gives up. */
#define WAIT_LIMIT 2000000u

/* The last response read, and its length. */
static unsigned char s_response[16];
static unsigned int s_response_len;

/* Waits for an interrupt flag; -> its type (1..5), 0 when none came. */
static unsigned int wait_irq(void)
{
    CD_INDEX = 1;
    for (unsigned int i = 0; i < WAIT_LIMIT; i++) {
        unsigned int f = CD_REG3 & 7;
        if (f)
            return f;
    }
    return 0;
}

static void ack(void)
{
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
}

static void read_response(void)
{
    s_response_len = 0;
    while ((CD_INDEX & 0x20) && s_response_len < sizeof s_response)
        s_response[s_response_len++] = CD_REG1;
}

/* Sends a command and waits for its first response; -> the interrupt type. */
static unsigned int command(unsigned char cmd, const unsigned char *params, unsigned int n)
{
    CD_INDEX = 0;
    for (unsigned int i = 0; i < n; i++)
        CD_REG2 = params[i];
    CD_REG1 = cmd;
    unsigned int type = wait_irq();
    read_response();
    ack();
    return type;
}

static unsigned char bcd(unsigned int v) { return (unsigned char)(((v / 10) << 4) | (v % 10)); }

/* Setloc to an LBA (as a minute, second and sector past the 2-second lead-in); -> the
 * interrupt type. */
static unsigned int setloc(unsigned int lba)
{
    unsigned int p = lba + 150;
    unsigned char msf[3] = {bcd(p / 4500), bcd((p % 4500) / 75), bcd(p % 75)};
    return command(0x02, msf, 3);
}

/* A little-endian word of an ISO 9660 record (both-endian fields give it first). */
static unsigned int le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned int)p[3] << 24);
}

#endif
