#pragma once
// Terminal settings of the serial drivers (termios) and their driver-specific ioctls. Speed codes
// are the rates themselves, so a non-standard rate is passed as it is.

#include <stdint.h>

#include <kav_os/fs.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t kav_tcflag_t;
typedef uint32_t kav_speed_t;
typedef uint8_t kav_cc_t;

#define KAV_NCCS 12

struct kav_termios {
	kav_tcflag_t c_iflag;
	kav_tcflag_t c_oflag;
	kav_tcflag_t c_cflag;
	kav_tcflag_t c_lflag;
	kav_cc_t c_cc[KAV_NCCS];
	kav_speed_t c_speed;
};

// c_iflag
#define KAV_IGNBRK  0x0001
#define KAV_BRKINT  0x0002
#define KAV_IGNPAR  0x0004
#define KAV_PARMRK  0x0008
#define KAV_INPCK   0x0010
#define KAV_ISTRIP  0x0020
#define KAV_INLCR   0x0040
#define KAV_IGNCR   0x0080
#define KAV_ICRNL   0x0100
#define KAV_IXON    0x0400
#define KAV_IXANY   0x0800
#define KAV_IXOFF   0x1000

// c_oflag
#define KAV_OPOST   0x0001
#define KAV_ONLCR   0x0004

// c_cflag
#define KAV_CSIZE   0x0030
#define KAV_CS5     0x0000
#define KAV_CS6     0x0010
#define KAV_CS7     0x0020
#define KAV_CS8     0x0030
#define KAV_CSTOPB  0x0040
#define KAV_CREAD   0x0080
#define KAV_PARENB  0x0100
#define KAV_PARODD  0x0200
#define KAV_HUPCL   0x0400
#define KAV_CLOCAL  0x0800
#define KAV_CCTS_OFLOW 0x1000
#define KAV_CRTS_IFLOW 0x2000
#define KAV_CRTSCTS (KAV_CCTS_OFLOW | KAV_CRTS_IFLOW)

// c_lflag
#define KAV_ISIG    0x0001
#define KAV_ICANON  0x0002
#define KAV_ECHO    0x0010
#define KAV_ECHOE   0x0020
#define KAV_ECHOK   0x0040
#define KAV_ECHONL  0x0080
#define KAV_NOFLSH  0x0100
#define KAV_TOSTOP  0x0200
#define KAV_IEXTEN  0x8000

#define KAV_B9600    9600
#define KAV_B19200   19200
#define KAV_B38400   38400
#define KAV_B57600   57600
#define KAV_B115200  115200
#define KAV_B230400  230400
#define KAV_B460800  460800
#define KAV_B500000  500000
#define KAV_B576000  576000
#define KAV_B921600  921600
#define KAV_B1000000 1000000
#define KAV_B1500000 1500000

#define KAV_TCSANOW   0
#define KAV_TCSADRAIN 1
#define KAV_TCSAFLUSH 2

#define KAV_TCIFLUSH  0
#define KAV_TCOFLUSH  1
#define KAV_TCIOFLUSH 2

// ioctls of the serial drivers
#define KAV_TCGETS          0x5401   // arg: struct kav_termios *
#define KAV_TCSETS          0x5402   // arg: const struct kav_termios *
#define KAV_TCFLSH          0x5403   // arg: KAV_TCIFLUSH, KAV_TCOFLUSH or KAV_TCIOFLUSH
#define KAV_FIONREAD        0x5404   // arg: int *, bytes waiting to be read
#define KAV_FIONSPACE       0x5405   // arg: int *, free space of the transmit buffer
#define KAV_TIOCSSINGLEWIRE 0x5406   // arg: KAV_SER_SINGLEWIRE_* flags
#define KAV_TIOCSSWAP       0x5407   // arg: KAV_SER_SWAP_ENABLED or 0
#define KAV_TIOCSINVERT     0x5408   // arg: KAV_SER_INVERT_ENABLED_* flags

#define KAV_SER_SINGLEWIRE_ENABLED  0x1
#define KAV_SER_SINGLEWIRE_PULLUP   0x2   // pull of the shared line
#define KAV_SER_SINGLEWIRE_PULLDOWN 0x4
#define KAV_SER_SINGLEWIRE_PUSHPULL 0x8   // driven both ways rather than open drain
#define KAV_SER_SWAP_ENABLED       0x1
#define KAV_SER_INVERT_ENABLED_RX  0x1
#define KAV_SER_INVERT_ENABLED_TX  0x2

static inline int kav_tcgetattr(int fd, struct kav_termios *t)
{
	return kav_ioctl(fd, KAV_TCGETS, (unsigned long)(uintptr_t)t);
}

static inline int kav_tcsetattr(int fd, int actions, const struct kav_termios *t)
{
	(void)actions;
	return kav_ioctl(fd, KAV_TCSETS, (unsigned long)(uintptr_t)t);
}

static inline int kav_cfsetispeed(struct kav_termios *t, kav_speed_t speed)
{
	t->c_speed = speed;
	return 0;
}

static inline int kav_cfsetospeed(struct kav_termios *t, kav_speed_t speed)
{
	t->c_speed = speed;
	return 0;
}

static inline kav_speed_t kav_cfgetospeed(const struct kav_termios *t)
{
	return t->c_speed;
}

static inline int kav_tcflush(int fd, int queue)
{
	return kav_ioctl(fd, KAV_TCFLSH, (unsigned long)queue);
}

#ifdef __cplusplus
}
#endif
