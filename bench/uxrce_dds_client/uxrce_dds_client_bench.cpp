// One cycle of the ROS 2 bridge's client with all 27 outgoing topics due: each encoded into the
// best-effort stream, the messages framed and written to a sink descriptor (the host's /dev/null);
// beside a memcpy of the same CDR bytes. The cycle is to stay within 10x of the memcpy and under
// 20 us.

#include <benchmark/benchmark.h>

#include "../../src/modules/uxrce_dds_client/XrceClientSession.h"
#include "../../src/modules/uxrce_dds_client/XrceSerialTransport.h"

#include <dds_codecs/dds_topic_tables.h>
#include <kav_host/lockstep.h>
#include <kav_os/fs.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

using namespace uxrce_dds;

constexpr size_t COUNT = dds_cdr::SEND_TOPICS_COUNT;

int open_sink()
{
	static bool mounted = false;

	if (!mounted) {
		kav::host::current_thread();

		if (kav_mount("/dev/null", "/dev/xrce_sink", 0) != 0) {
			abort();
		}

		mounted = true;
	}

	const int fd = kav_open("/dev/xrce_sink", KAV_O_WRONLY);

	if (fd < 0) {
		abort();
	}

	return fd;
}

// One record per topic, filled with a pattern.
struct Records {
	Records()
	{
		for (size_t i = 0; i < COUNT; i++) {
			data[i].resize(dds_cdr::send_topics[i].meta->o_size + 8);

			for (size_t b = 0; b < data[i].size(); b++) {
				data[i][b] = uint8_t(b * 7 + i);
			}
		}
	}

	std::vector<uint8_t> data[COUNT];
};

void BM_client_cycle_all_topics(benchmark::State &state)
{
	const int fd = open_sink();
	static Records records;
	XrceSerialTransport transport;
	transport.init(-1, fd);
	XrceClientSession session(transport, 1);
	static uint8_t buffer[2048];
	const uint8_t best_effort = session.create_output_best_effort_stream(buffer, sizeof(buffer));
	size_t bytes = 0;

	for (auto _ : state) {
		bytes = 0;

		for (size_t i = 0; i < COUNT; i++) {
			const dds_cdr::SendTopic &t = dds_cdr::send_topics[i];
			const XrceObjectId writer = xrce_object_id(uint16_t(t.meta->o_id), ObjectKind::DataWriter);
			uint8_t *p = session.prepare_output_stream(best_effort, writer, t.topic_size);

			if (!p) {
				session.flash_output_streams();
				p = session.prepare_output_stream(best_effort, writer, t.topic_size);
			}

			if (p) {
				t.encode(records.data[i].data(), p, t.topic_size, 1000);
				bytes += t.topic_size;
			}
		}

		session.flash_output_streams();
	}

	state.counters["cdr_bytes"] = double(bytes);
	kav_close(fd);
}

void BM_memcpy_same_bytes(benchmark::State &state)
{
	static Records records;
	static uint8_t out[4096];

	for (auto _ : state) {
		size_t pos = 0;

		for (size_t i = 0; i < COUNT; i++) {
			const uint32_t n = dds_cdr::send_topics[i].topic_size;
			memcpy(out + pos, records.data[i].data(), n);
			pos += n;
		}

		benchmark::DoNotOptimize(out);
		benchmark::ClobberMemory();
	}
}

} // namespace

BENCHMARK(BM_client_cycle_all_topics);
BENCHMARK(BM_memcpy_same_bytes);
BENCHMARK_MAIN();
