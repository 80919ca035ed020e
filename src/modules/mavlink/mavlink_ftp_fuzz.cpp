// libFuzzer target: requests of any content to the file transfer server, on a scratch card folder
// with a few files. Each input is a series of [sender 1][length 1][message ...] records; the server's
// periodic work runs after each.

#include "mavlink_ftp.h"

#include <drivers/drv_hrt.h>
#include <kav_host/lockstep.h>
#include <kav_os/fs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

MavlinkFTP *g_ftp = nullptr;
unsigned g_free_tx = 1000;

bool drop(void *, uint32_t, const void *, size_t) { return true; }
unsigned free_tx(void *) { return g_free_tx; }

void make_file(const char *path, size_t size)
{
	const int fd = kav_open(path, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);

	for (size_t i = 0; fd >= 0 && i < size; ++i) {
		const uint8_t b = uint8_t(i);
		kav_write(fd, &b, 1);
	}

	kav_close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	kav::host::current_thread();
	hrt_init();
	char dir[] = "/tmp/kav_ftp_fuzz_XXXXXX";

	if (mkdtemp(dir) == nullptr || kav_mount(dir, "/fs/microsd", 0) != 0) {
		abort();
	}

	g_ftp = new MavlinkFTP(MavlinkLinkPort{nullptr, drop, free_tx});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	kav_mkdir("/fs/microsd/d", 0777);
	make_file("/fs/microsd/a", 600);
	make_file("/fs/microsd/d/b", 3);

	size_t i = 0;

	while (i + 2 <= size) {
		mav::message_s msg{};
		msg.msgid = mav::file_transfer_protocol_s::MSG_ID;
		msg.sysid = data[i] & 0x3;
		msg.compid = 1;
		size_t len = data[i + 1];
		i += 2;
		len = len < size - i ? len : size - i;
		len = len < sizeof(mav::file_transfer_protocol_s) ? len : sizeof(mav::file_transfer_protocol_s);
		msg.len = uint8_t(len);
		memcpy(msg.payload, data + i, len);
		i += len;
		g_free_tx = 266u * (msg.sysid + 1);
		g_ftp->handle_message(msg);
		g_ftp->send();
	}

	// the next input starts without a session
	mav::message_s reset{};
	reset.msgid = mav::file_transfer_protocol_s::MSG_ID;

	for (uint8_t sysid = 0; sysid < 4; ++sysid) {
		mav::file_transfer_protocol_s m{};
		m.payload[3] = MavlinkFTP::kCmdResetSessions;
		m.payload[0] = uint8_t(sysid + 100);
		reset.sysid = sysid;
		reset.compid = 1;
		reset.len = sizeof(m);
		memcpy(reset.payload, &m, sizeof(m));
		g_ftp->handle_message(reset);
	}

	return 0;
}
