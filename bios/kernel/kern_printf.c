/* TTY output: printf, puts, putchar, to the debug UART's transmit register in expansion
 * region 2, as the console's kernel does. Nothing waits for the UART: without one the
 * bytes simply go nowhere. There is no TTY input. */
#include "kernel.h"

static void tty_out(char c)
{
    HW8(EXP2_TTY_TX) = (u8)c;
}

/* Column for tab expansion. */
static u32 s_column;

static void tty_emit(char c)
{
    /* A newline goes out as CR LF and restarts the column count. Both bytes use tty_out directly,
       so neither is counted as a column. */
    if (c == '\n') {
        tty_out('\r');
        tty_out('\n');
        s_column = 0;
    } else if (c == '\t') {
        /* At least one space goes out, even when the column is already a multiple of 8: from
           column 5 three spaces lead to 8, from column 8 eight lead to 16. */
        do {
            tty_out(' ');
            s_column++;
        } while (s_column & 7);
    } else {
        tty_out(c);
        s_column++;
    }
}

void tty_write(const char *s, u32 len)
{
    for (u32 i = 0; i < len; i++)
        tty_emit(s[i]);
}

int putchar(int c)
{
    tty_emit((char)c);
    return c & 0xFF;
}

/* Unlike the standard puts, no newline is added after the string. */
int puts(const char *s)
{
    if (!s)
        s = "<NULL>";
    while (*s)
        tty_emit(*s++);
    return 0;
}

int getchar(void)
{
    return 0;
}

/* No keyboard behind the TTY: an empty line. */
char *gets(char *dst)
{
    if (dst)
        dst[0] = 0;
    return dst;
}

/* What one conversion asked for; k_vprintf starts a fresh set at each '%', so nothing carries over
   to the next. */
struct fmt_flags {
    int left;
    int plus;
    int space;
    int alt;
    int zero;
    int width;
    int precision; /* -1 when absent */
    int half;
};

/* Sends one converted field in the order spaces, prefix, zeros, body, trailing spaces, and returns
   its length for k_vprintf's count. "%+6.3d" with 42 has prefix "+", one zero and two body digits,
   total 4, so pad is 2 and the field is "  +042". */
static int emit_padded(const char *body, int len, const char *prefix, const struct fmt_flags *f,
                       int numeric)
{
    int plen = (int)strlen(prefix);
    int zeros = 0;
    if (numeric && f->precision > len)
        zeros = f->precision - len;
    int total = plen + zeros + len;
    int pad = f->width > total ? f->width - total : 0;
    int count = 0;
    /* Zero padding turns the spaces into zeros after the sign, so -5 under "%04d" gives "-005".
       Left alignment or a given precision cancels it. */
    if (numeric && f->zero && !f->left && f->precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!f->left)
        for (; pad > 0; pad--, count++)
            tty_emit(' ');
    for (int i = 0; i < plen; i++, count++)
        tty_emit(prefix[i]);
    for (; zeros > 0; zeros--, count++)
        tty_emit('0');
    for (int i = 0; i < len; i++, count++)
        tty_emit(body[i]);
    /* Padding is still left here only for a left-aligned field; the other cases have used it up
       above. */
    for (; pad > 0; pad--, count++)
        tty_emit(' ');
    return count;
}

/* Digits come out lowest first into tmp and are then reversed. The do loop gives "0" for zero. The
   result is not terminated, so callers use the returned length. Base 8 is the smallest the callers
   pass: 11 digits for 32 bits, which fits tmp. */
static int format_unsigned(u32 v, u32 base, int upper, char *out)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v);
    for (int i = 0; i < n; i++)
        out[i] = tmp[n - 1 - i];
    return n;
}

/* The count returned is of characters formatted, not bytes sent: a newline or a tab counts as one,
   whatever tty_emit makes of it. */
int k_vprintf(const char *fmt, va_list ap)
{
    int count = 0;
    if (!fmt)
        return 0;
    while (*fmt) {
        if (*fmt != '%') {
            tty_emit(*fmt++);
            count++;
            continue;
        }
        fmt++;
        struct fmt_flags f = {0, 0, 0, 0, 0, 0, -1, 0};
        /* Flags may come in any order. A '0' is taken here as a flag, so "%08x" sets zero and
           leaves 8 as the width. */
        for (;; fmt++) {
            if (*fmt == '-')
                f.left = 1;
            else if (*fmt == '+')
                f.plus = 1;
            else if (*fmt == ' ')
                f.space = 1;
            else if (*fmt == '#')
                f.alt = 1;
            else if (*fmt == '0')
                f.zero = 1;
            else
                break;
        }
        if (*fmt == '*') {
            f.width = va_arg(ap, int);
            if (f.width < 0) {
                f.left = 1;
                f.width = -f.width;
            }
            fmt++;
        } else {
            while (*fmt >= '0' && *fmt <= '9')
                f.width = f.width * 10 + (*fmt++ - '0');
        }
        /* A '.' without digits means precision 0. A negative value from '*' stays negative and so
           counts as absent. */
        if (*fmt == '.') {
            fmt++;
            f.precision = 0;
            if (*fmt == '*') {
                f.precision = va_arg(ap, int);
                fmt++;
            } else {
                while (*fmt >= '0' && *fmt <= '9')
                    f.precision = f.precision * 10 + (*fmt++ - '0');
            }
        }
        for (;; fmt++) {
            if (*fmt == 'h')
                f.half = 1;
            else if (*fmt != 'l' && *fmt != 'L')
                break;
        }
        char conv = *fmt;
        /* The format ended inside a conversion: stop on the terminator rather than step past it. */
        if (!conv)
            break;
        fmt++;
        char buf[16];
        int len = 0;
        switch (conv) {
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            count += emit_padded(buf, 1, "", &f, 0);
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "<NULL>";
            len = (int)strlen(s);
            if (f.precision >= 0 && f.precision < len)
                len = f.precision;
            count += emit_padded(s, len, "", &f, 0);
            break;
        }
        case 'd':
        case 'i':
        case 'D': {
            s32 v = va_arg(ap, s32);
            if (f.half)
                v = (s16)v;
            /* Negating as unsigned keeps the lowest value right: 0x80000000 gives 2147483648
               behind the "-". */
            u32 mag = v < 0 ? 0u - (u32)v : (u32)v;
            len = format_unsigned(mag, 10, 0, buf);
            const char *sign = v < 0 ? "-" : f.plus ? "+" : f.space ? " " : "";
            count += emit_padded(buf, len, sign, &f, 1);
            break;
        }
        case 'u':
        case 'U':
        case 'o':
        case 'O':
        case 'x':
        case 'X':
        case 'p': {
            u32 v = va_arg(ap, u32);
            if (f.half)
                v &= 0xFFFF;
            u32 base = (conv == 'o' || conv == 'O') ? 8 : (conv == 'u' || conv == 'U') ? 10 : 16;
            len = format_unsigned(v, base, conv == 'X', buf);
            const char *prefix = "";
            /* Zero gets no "0x", and an octal number that already starts with '0' gets no second
               one. */
            if (f.alt && base == 16 && v)
                prefix = conv == 'X' ? "0X" : "0x";
            else if (f.alt && base == 8 && buf[0] != '0')
                prefix = "0";
            count += emit_padded(buf, len, prefix, &f, 1);
            break;
        }
        case 'n': {
            if (f.half)
                *va_arg(ap, s16 *) = (s16)count;
            else
                *va_arg(ap, s32 *) = count;
            break;
        }
        /* Unknown letters are printed as they are and take no argument; "%%" gives its '%' this
           way. */
        default:
            tty_emit(conv);
            count++;
            break;
        }
    }
    return count;
}

int printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = k_vprintf(fmt, ap);
    va_end(ap);
    return n;
}
