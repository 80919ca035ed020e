#include "kavio_uploader.h"
#include "kavio_crc.h"
#include "kavio_image.h"

#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
constexpr const char *kPort = "/dev/ttyS3";
constexpr unsigned kSyncAttempts = 15;
constexpr unsigned kReadRetries = 100;
constexpr unsigned kByteTimeoutMs = 5000;
} // namespace

void KAVIO_Uploader::log(const char *fmt, ...)
{
	char text[160];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	KAV_INFO_RAW("[KAVIO] %s\n", text);
}

int KAVIO_Uploader::upload(const char *filenames[])
{
	const char *filename = nullptr;

	for (unsigned i = 0; filenames && filenames[i]; i++) {
		_fw_fd = kav_open(filenames[i], KAV_O_RDONLY);

		if (_fw_fd < 0) {
			log("failed to open %s", filenames[i]);
			continue;
		}

		log("using firmware from %s", filenames[i]);
		filename = filenames[i];
		break;
	}

	if (filename == nullptr) {
		log("no firmware found");
		return -ENOENT;
	}

	_io_fd = kav_open(kPort, KAV_O_RDWR);

	if (_io_fd < 0) {
		const int ret = _io_fd;
		log("could not open interface");
		kav_close(_fw_fd);
		_fw_fd = -1;
		_io_fd = -1;
		return ret;
	}

	kav_tcgetattr(_io_fd, &_saved);
	kav_termios t = _saved;
	kav_cfsetispeed(&t, KAV_B115200);
	kav_cfsetospeed(&t, KAV_B115200);
	kav_tcsetattr(_io_fd, KAV_TCSANOW, &t);

	const int ret = run(filename);

	close_port();
	kav_usleep(100000);
	return ret;
}

int KAVIO_Uploader::run(const char *filename)
{
	int ret = -EIO;

	for (unsigned attempt = 0; attempt < kSyncAttempts; attempt++) {
		ret = sync();

		if (ret == 0) {
			break;
		}

		kav_usleep(10000);
	}

	if (ret != 0) {
		log("bootloader not responding");
		return -EIO;
	}

	kav_statbuf st{};
	ret = kav_stat(filename, &st);

	if (ret < 0) {
		log("Failed to stat %s - %d\n", filename, ret);
		return ret;
	}

	const size_t fw_size = size_t(st.st_size);

	if (get_info(INFO_BL_REV, bl_rev) == 0) {
		log("found bootloader revision: %d", int(bl_rev));
	}

	if (bl_rev > BL_REV_MAX) {
		log("found unsupported bootloader revision %d, exiting", int(bl_rev));
		return -EIO;
	}

	ret = check_image(fw_size);

	if (ret != 0) {
		return ret;
	}

	ret = erase();

	if (ret != 0) {
		log("erase failed");
		return ret;
	}

	ret = program(fw_size);

	if (ret != 0) {
		log("program failed");
		return ret;
	}

	ret = bl_rev >= 3 ? verify_rev3(fw_size) : verify_rev2(fw_size);

	if (ret != 0) {
		log("verify failed");
		return ret;
	}

	ret = reboot();

	if (ret != 0) {
		log("reboot failed");
		return ret;
	}

	log("update complete");
	return 0;
}

// Nothing is erased for an image that cannot be programmed whole or is not one of ours.
int KAVIO_Uploader::check_image(size_t fw_size)
{
	if (fw_size == 0 || fw_size % 4 != 0) {
		log("firmware size %u is not a positive multiple of 4", unsigned(fw_size));
		return -EINVAL;
	}

	uint32_t area = KAVIO_FW_AREA_SIZE;

	if (bl_rev >= 3 && get_info(INFO_FLASH_SIZE, area) != 0) {
		area = KAVIO_FW_AREA_SIZE;
	}

	if (fw_size > area) {
		log("firmware of %u bytes does not fit the area of %u bytes", unsigned(fw_size), unsigned(area));
		return -EINVAL;
	}

	if (kavio_image_check(_fw_fd, fw_size) != 0) {
		log("not a co-processor image: bad header or CRC");
		return -EINVAL;
	}

	return 0;
}

void KAVIO_Uploader::close_port()
{
	if (_io_fd >= 0) {
		kav_tcsetattr(_io_fd, KAV_TCSANOW, &_saved);
		kav_close(_io_fd);
		_io_fd = -1;
	}

	if (_fw_fd >= 0) {
		kav_close(_fw_fd);
		_fw_fd = -1;
	}
}

int KAVIO_Uploader::recv_byte_with_timeout(uint8_t *c, unsigned timeout_ms)
{
	kav_pollfd fds{_io_fd, KAV_POLLIN, 0, nullptr, nullptr, nullptr};
	const int ready = kav_poll(&fds, 1, int(timeout_ms));

	if (ready < 1 || (fds.revents & KAV_POLLIN) == 0) {
		return -ETIMEDOUT;
	}

	return kav_read(_io_fd, c, 1) == 1 ? 0 : -ETIMEDOUT;
}

int KAVIO_Uploader::recv_bytes(uint8_t *p, unsigned count)
{
	for (unsigned i = 0; i < count; i++) {
		const int ret = recv_byte_with_timeout(p + i, kByteTimeoutMs);

		if (ret != 0) {
			return ret;
		}
	}

	return 0;
}

void KAVIO_Uploader::drain()
{
	uint8_t c;

	while (recv_byte_with_timeout(&c, 40) == 0) {}
}

int KAVIO_Uploader::send(uint8_t c)
{
	return send(&c, 1);
}

int KAVIO_Uploader::send(const uint8_t *p, unsigned count)
{
	while (count > 0) {
		const kav_ssize_t n = kav_write(_io_fd, p, count);

		if (n <= 0) {
			return n < 0 ? int(n) : -EIO;
		}

		p += n;
		count -= unsigned(n);
	}

	return 0;
}

int KAVIO_Uploader::get_sync(unsigned timeout_ms)
{
	uint8_t c[2];
	int ret = recv_byte_with_timeout(&c[0], timeout_ms);
	ret = ret == 0 ? recv_byte_with_timeout(&c[1], timeout_ms) : ret;

	if (ret != 0) {
		return ret;
	}

	if (c[0] != PROTO_INSYNC || c[1] != PROTO_OK) {
		log("bad sync 0x%02x,0x%02x", c[0], c[1]);
		return -EIO;
	}

	return 0;
}

int KAVIO_Uploader::sync()
{
	drain();

	// ends a program command that a lost byte left open
	uint8_t padding[PROG_MULTI_MAX + 6];
	memset(padding, PROTO_NOP, sizeof(padding));
	const uint8_t cmd[] = {PROTO_GET_SYNC, PROTO_EOC};
	int ret = send(padding, sizeof(padding));
	ret = ret == 0 ? send(cmd, sizeof(cmd)) : ret;
	return ret == 0 ? get_sync() : ret;
}

int KAVIO_Uploader::get_info(int param, uint32_t &value)
{
	const uint8_t cmd[] = {PROTO_GET_DEVICE, uint8_t(param), PROTO_EOC};
	uint8_t v[4];
	int ret = send(cmd, sizeof(cmd));
	ret = ret == 0 ? recv_bytes(v, sizeof(v)) : ret;

	if (ret != 0) {
		return ret;
	}

	value = uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
	return get_sync();
}

int KAVIO_Uploader::erase()
{
	log("erase...");
	const uint8_t cmd[] = {PROTO_CHIP_ERASE, PROTO_EOC};
	const int ret = send(cmd, sizeof(cmd));
	return ret == 0 ? get_sync(10000) : ret;
}

int KAVIO_Uploader::read_firmware(uint8_t *buffer, size_t count)
{
	kav_ssize_t n = -1;
	unsigned retries = 0;

	while (retries <= kReadRetries) {
		n = kav_read(_fw_fd, buffer, count);

		if (n >= 0) {
			break;
		}

		retries++;
	}

	if (retries > 0) {
		log("read of %u bytes needed %u retries\n", unsigned(count), retries);
	}

	return int(n);
}

int KAVIO_Uploader::program(size_t fw_size)
{
	if (fw_size % 4 != 0) {
		return -EINVAL;
	}

	uint8_t *buffer = new (std::nothrow) uint8_t[PROG_MULTI_MAX];

	if (buffer == nullptr) {
		log("Can't allocate program buffer");
		return -ENOMEM;
	}

	log("programming %u bytes...", unsigned(fw_size));
	kav_lseek(_fw_fd, 0, KAV_SEEK_SET);
	int ret = 0;

	for (size_t done = 0; done < fw_size && ret == 0;) {
		const size_t count = fw_size - done < size_t(PROG_MULTI_MAX) ? fw_size - done : size_t(PROG_MULTI_MAX);
		const int n = read_firmware(buffer, count);

		if (n != int(count)) {
			log("firmware read of %u bytes at %u failed -> %d errno %d", unsigned(count), unsigned(done), n, n < 0 ? -n : 0);
			ret = n < 0 ? n : -EIO;
			break;
		}

		const uint8_t head[] = {PROTO_PROG_MULTI, uint8_t(count)};
		ret = send(head, sizeof(head));
		ret = ret == 0 ? send(buffer, unsigned(count)) : ret;
		ret = ret == 0 ? send(PROTO_EOC) : ret;
		ret = ret == 0 ? get_sync(1000) : ret;
		done += count;
	}

	delete[] buffer;
	return ret;
}

int KAVIO_Uploader::verify_rev2(size_t fw_size)
{
	log("verify...");
	kav_lseek(_fw_fd, 0, KAV_SEEK_SET);
	const uint8_t cmd[] = {PROTO_CHIP_VERIFY, PROTO_EOC};
	int ret = send(cmd, sizeof(cmd));
	ret = ret == 0 ? get_sync() : ret;

	for (size_t base = 0; base < fw_size && ret == 0; base += READ_MULTI_MAX) {
		uint8_t file[READ_MULTI_MAX];
		const size_t count = fw_size - base < size_t(READ_MULTI_MAX) ? fw_size - base : size_t(READ_MULTI_MAX);
		const int n = read_firmware(file, count);

		if (n != int(count)) {
			log("firmware read of %u bytes at %u failed -> %d errno %d", unsigned(count), unsigned(base), n, n < 0 ? -n : 0);
			return n < 0 ? n : -EIO;
		}

		const uint8_t read_cmd[] = {PROTO_READ_MULTI, uint8_t(count), PROTO_EOC};
		ret = send(read_cmd, sizeof(read_cmd));

		for (size_t i = 0; i < count && ret == 0; i++) {
			uint8_t c;
			ret = recv_byte_with_timeout(&c, kByteTimeoutMs);

			if (ret != 0) {
				log("%d: got %d waiting for bytes", int(base + i), ret);
				return ret;
			}

			if (c != file[i]) {
				log("%d: got 0x%02x expected 0x%02x", int(base + i), c, file[i]);
				return -EINVAL;
			}
		}

		if (ret == 0) {
			ret = get_sync();

			if (ret != 0) {
				log("timeout waiting for post-verify sync");
			}
		}
	}

	return ret;
}

int KAVIO_Uploader::verify_rev3(size_t fw_size)
{
	(void)fw_size;
	log("verify...");
	uint32_t area = 0;
	int ret = get_info(INFO_FLASH_SIZE, area);
	ret = ret == 0 ? send(PROTO_EOC) : ret;

	if (ret != 0) {
		log("could not read firmware size");
		return ret;
	}

	kav_lseek(_fw_fd, 0, KAV_SEEK_SET);
	uint32_t crc = 0;
	size_t bytes = 0;

	while (bytes < area) {
		uint8_t file[4];
		const int n = int(kav_read(_fw_fd, file, sizeof(file)));

		if (n < 0) {
			return n;
		}

		if (n == 0) {
			break;
		}

		if (n < int(sizeof(file))) {
			log("firmware read of %u bytes at %u failed -> %d errno %d", unsigned(sizeof(file)), unsigned(bytes), n, 0);
		}

		crc = kavio_crc32(file, size_t(n), crc);
		bytes += size_t(n);
	}

	const uint8_t pad = 0xff;

	for (; bytes < area; bytes++) {
		crc = kavio_crc32(&pad, 1, crc);
	}

	const uint8_t cmd[] = {PROTO_GET_CRC, PROTO_EOC};
	uint8_t v[4];
	ret = send(cmd, sizeof(cmd));
	ret = ret == 0 ? recv_bytes(v, sizeof(v)) : ret;
	ret = ret == 0 ? get_sync() : ret;

	if (ret != 0) {
		log("did not receive CRC checksum");
		return ret;
	}

	const uint32_t received = uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;

	if (received != crc) {
		log("CRC wrong: received: %d, expected: %d", int(received), int(crc));
		return -EINVAL;
	}

	return 0;
}

int KAVIO_Uploader::reboot()
{
	int ret = send(PROTO_REBOOT);
	kav_usleep(100000);
	ret = ret == 0 ? send(PROTO_EOC) : ret;
	ret = ret == 0 ? get_sync() : ret;

	if (ret == 0) {
		kav_usleep(10000);
	}

	return ret;
}
