// A 4 MB file from the card by file-transfer bursts and by LOG_DATA into a null link that frames each
// message and drops it, beside the MAVLink layer packing and framing the same messages from memory.

#include <benchmark/benchmark.h>

#include "../../src/modules/mavlink/mavlink_ftp.h"
#include "../../src/modules/mavlink/mavlink_log_handler.h"

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr size_t kSize = 4u << 20;
constexpr const char *kLogDir = "/log/2026-01-01";
constexpr const char *kLogFile = "/log/2026-01-01/12_00_00.ulg";

const std::vector<uint8_t> &content()
{
	static std::vector<uint8_t> bytes = [] {
		std::vector<uint8_t> b(kSize);

		for (size_t i = 0; i < b.size(); ++i) { b[i] = uint8_t(i * 2654435761u >> 13); }

		return b;
	}();
	return bytes;
}

// The card in a host folder, holding the file as a log.
void mount_card()
{
	static bool mounted = false;

	if (mounted) {
		return;
	}

	hrt_init();
	param_test::start();
	char dir[] = "/tmp/kav_files_bench_XXXXXX";

	if (mkdtemp(dir) == nullptr) {
		abort();
	}

	const std::string root = dir;
	mkdir((root + "/log").c_str(), 0755);
	mkdir((root + kLogDir).c_str(), 0755);
	std::ofstream(root + kLogFile, std::ios::binary).write(reinterpret_cast<const char *>(content().data()),
			std::streamsize(content().size()));

	if (kav_mount(root.c_str(), "/fs/microsd", 0) != 0) {
		abort();
	}

	mounted = true;
}

// A link that frames every message as the link does and drops the frame; it remembers the last FTP
// reply's opcode, end-of-burst flag and the offset after its data.
struct NullLink {
	mav::Channel channel;
	uint8_t frame[mav::MAX_FRAME_LEN];
	uint64_t bytes{0};
	uint8_t ftp_opcode{0};
	bool burst_complete{false};
	uint32_t ftp_next{0};

	MavlinkLinkPort port()
	{
		return MavlinkLinkPort{
			this,
			[](void *ctx, uint32_t msgid, const void *payload, size_t len) {
				NullLink *self = static_cast<NullLink *>(ctx);

				if (msgid == mav::file_transfer_protocol_s::MSG_ID) {
					// opcode, size, burst_complete and offset of the reply's header
					const uint8_t *h = static_cast<const mav::file_transfer_protocol_s *>(payload)->payload;
					uint32_t offset;
					memcpy(&offset, h + 8, sizeof(offset));
					self->ftp_opcode = h[3];
					self->burst_complete = h[6] != 0;
					self->ftp_next = offset + h[4];
				}

				self->bytes += self->channel.encode(1, 1, msgid, payload, len, self->frame);
				benchmark::ClobberMemory();
				return true;
			},
			[](void *) { return 100000u; },
		};
	}
};

template<typename T>
mav::message_s request(const T &m)
{
	mav::message_s msg{};
	msg.msgid = T::MSG_ID;
	msg.sysid = 255;
	msg.compid = 190;
	msg.len = sizeof(T);
	memcpy(msg.payload, &m, sizeof(T));
	return msg;
}

mav::message_s ftp_request(uint16_t seq, uint8_t opcode, uint32_t offset, const char *path = "")
{
	mav::file_transfer_protocol_s m{};
	m.target_system = 1;
	m.target_component = 1;
	MavlinkFTP::PayloadHeader p{};
	p.seq_number = seq;
	p.opcode = opcode;
	p.size = uint8_t(strlen(path));
	p.offset = offset;
	memcpy(p.data, path, p.size);
	memcpy(m.payload, &p, sizeof(m.payload));
	return request(m);
}

void BM_ftp_bursts_4MB(benchmark::State &state)
{
	mount_card();
	NullLink link;
	MavlinkFTP ftp(link.port());
	const std::string path = std::string("/fs/microsd") + kLogFile;
	uint16_t seq = 0;

	for (auto _ : state) {
		ftp.handle_message(ftp_request(seq += 2, MavlinkFTP::kCmdOpenFileRO, 0, path.c_str()));
		link.ftp_next = 0;

		// bursts, each asked for where the last one ended, up to the end-of-file NAK
		for (link.ftp_opcode = MavlinkFTP::kRspAck; link.ftp_opcode == MavlinkFTP::kRspAck;) {
			ftp.handle_message(ftp_request(seq += 2, MavlinkFTP::kCmdBurstReadFile, link.ftp_next));
			link.burst_complete = false;

			while (!link.burst_complete && link.ftp_opcode == MavlinkFTP::kRspAck) {
				ftp.send();
			}
		}

		ftp.handle_message(ftp_request(seq += 2, MavlinkFTP::kCmdTerminateSession, 0));
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_ftp_bursts_4MB)->Unit(benchmark::kMillisecond);

// The same burst replies packed from memory and framed.
void BM_ftp_framing_4MB(benchmark::State &state)
{
	const std::vector<uint8_t> &bytes = content();
	mav::Channel channel;
	uint8_t frame[mav::MAX_FRAME_LEN];
	uint16_t seq = 0;

	for (auto _ : state) {
		for (size_t ofs = 0; ofs < bytes.size(); ofs += MavlinkFTP::kDataMax) {
			mav::file_transfer_protocol_s m{};
			m.target_system = 255;
			m.target_component = 190;
			MavlinkFTP::PayloadHeader p{};
			p.seq_number = seq++;
			p.opcode = MavlinkFTP::kRspAck;
			p.req_opcode = MavlinkFTP::kCmdBurstReadFile;
			p.offset = uint32_t(ofs);
			p.size = uint8_t(std::min<size_t>(MavlinkFTP::kDataMax, bytes.size() - ofs));
			memcpy(p.data, bytes.data() + ofs, p.size);
			memcpy(m.payload, &p, sizeof(m.payload));
			benchmark::DoNotOptimize(channel.encode(1, 1, m, frame));
			benchmark::ClobberMemory();
		}
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_ftp_framing_4MB)->Unit(benchmark::kMillisecond);

void BM_log_data_4MB(benchmark::State &state)
{
	mount_card();
	NullLink link;
	MavlinkLogHandler handler(link.port());
	mav::log_request_list_s list{};
	list.end = 0xFFFF;
	handler.handle_message(request(list), 255, 190);

	while (handler.state() != MavlinkLogHandler::LogHandlerState::Idle) {
		handler.send();
	}

	for (auto _ : state) {
		mav::log_request_data_s data{};
		data.count = 0xFFFFFFFF;
		handler.handle_message(request(data), 255, 190);

		while (handler.state() == MavlinkLogHandler::LogHandlerState::SendingData) {
			handler.send();
		}

		handler.send();   // closes the file at its end
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_log_data_4MB)->Unit(benchmark::kMillisecond);

// The same LOG_DATA messages packed from memory and framed.
void BM_log_data_framing_4MB(benchmark::State &state)
{
	const std::vector<uint8_t> &bytes = content();
	mav::Channel channel;
	uint8_t frame[mav::MAX_FRAME_LEN];

	for (auto _ : state) {
		for (size_t ofs = 0; ofs < bytes.size(); ofs += sizeof(mav::log_data_s::data)) {
			mav::log_data_s m{};
			m.ofs = uint32_t(ofs);
			m.count = uint8_t(std::min(sizeof(m.data), bytes.size() - ofs));
			memcpy(m.data, bytes.data() + ofs, m.count);
			benchmark::DoNotOptimize(channel.encode(1, 1, m, frame));
			benchmark::ClobberMemory();
		}
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_log_data_framing_4MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
