#pragma once
// Writes a firmware image into the I/O co-processor through its serial boot loader on /dev/ttyS3 at
// 115200 baud: sync, erase, program, verify (read-back for boot-loader revision 2, CRC from 3 on),
// reboot. The register driver must be stopped while it runs.

#include <kav_os/termios.h>

#include <stddef.h>
#include <stdint.h>

class KAVIO_Uploader
{
public:
	KAVIO_Uploader() = default;
	~KAVIO_Uploader() = default;
	KAVIO_Uploader(const KAVIO_Uploader &) = delete;
	KAVIO_Uploader &operator=(const KAVIO_Uploader &) = delete;

	// filenames: null-terminated list, tried in order. 0, or -ENOENT no file, -EIO boot loader
	// silent or out of sync, -ETIMEDOUT, -EINVAL verification mismatch or an unusable image,
	// -ENOMEM, or the error of a file or port operation.
	int upload(const char *filenames[]);

private:
	enum {
		PROTO_NOP = 0x00,
		PROTO_OK = 0x10,
		PROTO_INSYNC = 0x12,
		PROTO_EOC = 0x20,
		PROTO_GET_SYNC = 0x21,
		PROTO_GET_DEVICE = 0x22,
		PROTO_CHIP_ERASE = 0x23,
		PROTO_CHIP_VERIFY = 0x24,
		PROTO_PROG_MULTI = 0x27,
		PROTO_READ_MULTI = 0x28,
		PROTO_GET_CRC = 0x29,
		PROTO_REBOOT = 0x30,

		INFO_BL_REV = 1,
		INFO_FLASH_SIZE = 4,

		PROG_MULTI_MAX = 248,
		READ_MULTI_MAX = 4,
		BL_REV_MAX = 5,
	};

	int recv_byte_with_timeout(uint8_t *c, unsigned timeout_ms);
	int recv_bytes(uint8_t *p, unsigned count);
	void drain();
	int send(uint8_t c);
	int send(const uint8_t *p, unsigned count);
	int get_sync(unsigned timeout_ms = 40);
	int sync();
	int get_info(int param, uint32_t &value);
	int erase();
	int program(size_t fw_size);
	int verify_rev2(size_t fw_size);
	int verify_rev3(size_t fw_size);
	int reboot();
	int check_image(size_t fw_size);
	// A read of the firmware file, repeated while it fails (at most 100 times).
	int read_firmware(uint8_t *buffer, size_t count);
	int run(const char *filename);
	void close_port();
	void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

	int _io_fd{-1};
	int _fw_fd{-1};
	uint32_t bl_rev{0};
	kav_termios _saved{};
};
