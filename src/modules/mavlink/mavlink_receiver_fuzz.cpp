// libFuzzer target: any byte stream through a link's parser and dispatch. An input whose first byte
// is odd is read as frame descriptions instead (message picked from the table or any id, length,
// payload), sent as valid frames so that random payloads reach every handler. Frames that parse are
// also written again and parsed a second time, which must give the same frame.

#include "mavlink_main.h"

#include <drivers/drv_hrt.h>
#include <kav_host/lockstep.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <lib/parameters/param.h>
#include <vidi/vidi_command.h>

#include <cstdlib>
#include <cstring>

namespace
{

Mavlink *g_link = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	kav::host::current_thread();
	hrt_init();
	kav::WorkQueueManagerStart();
	param_init();
	vidi_start();
	Mavlink::set_boot_complete();
	g_link = new Mavlink();
	return 0;
}

// Valid frames out of descriptions: [id selector 2][length 1][payload ...].
void send_described_frames(const uint8_t *data, size_t size)
{
	mav::Channel tx;
	uint8_t frame[mav::MAX_FRAME_LEN];
	size_t i = 1;

	while (i + 3 <= size) {
		const unsigned selector = unsigned(data[i]) | unsigned(data[i + 1]) << 8;
		const uint32_t msgid = selector & 0x8000 ? (selector & 0x7FFF) : mav::MESSAGE_TABLE[selector % mav::MESSAGE_COUNT].msgid;
		size_t len = data[i + 2];
		i += 3;
		len = len < size - i ? len : size - i;
		tx.status().flags = (selector & 0x4000) ? mav::STATUS_FLAG_OUT_MAVLINK1 : 0;
		const size_t n = tx.encode(data[i % size], data[(i + 1) % size], msgid, data + i, len, frame);
		i += len;

		if (n > 0) {
			g_link->receiver().receive_bytes(frame, n);
		}
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 0 && (data[0] & 1)) {
		send_described_frames(data, size);

	} else {
		g_link->receiver().receive_bytes(data, size);
	}

	mav::Channel first, second;
	mav::message_s msg, again;

	for (size_t i = 0; i < size; ++i) {
		if (first.parse(data[i], msg) != mav::Framing::Ok) {
			continue;
		}

		uint8_t frame[mav::MAX_FRAME_LEN];
		const size_t n = mav::Channel::serialize(msg, frame);
		bool found = false;

		for (size_t k = 0; k < n; ++k) {
			found |= second.parse(frame[k], again) == mav::Framing::Ok;
		}

		if (!found || again.msgid != msg.msgid || again.len != msg.len || memcmp(again.payload, msg.payload, msg.len) != 0) {
			abort();
		}
	}

	return 0;
}
