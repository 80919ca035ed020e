// Parsing plus dispatch of a stream of mixed MAVLink frames on one link, against a memcpy of the same
// bytes and against the parser alone; and the whole parameter-list download in virtual seconds.

#include <benchmark/benchmark.h>

#include "../../src/modules/mavlink/mavlink_main.h"

#include <kav_chip/serial_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <atomic>
#include <cstring>
#include <vector>

// Measures MAVLink reception at three depths over the same generated bytes: parsing with dispatch,
// parsing alone and a plain copy. A separate benchmark starts a real link on a modelled USB port,
// requests the parameter list and counts the replies on the far side. The benchmarks that need the
// platform call start_platform first, which does its work once per process.
extern "C" int mavlink_main(int argc, char *argv[]);

namespace
{

void start_platform()
{
	static bool started = false;

	if (!started) {
		kav::host::current_thread();
		param_test::start();
		param_control_autosave(false);
		Mavlink::set_boot_complete();
		started = true;
	}
}

// About 64 KiB of frames a ground station and a companion computer would send.
std::vector<uint8_t> mixed_frames()
{
	mav::Channel ch;
	std::vector<uint8_t> out;
	uint8_t frame[mav::MAX_FRAME_LEN];
	mav::heartbeat_s hb{};
	hb.type = 6;
	mav::timesync_s ts{};
	ts.tc1 = 1000000;
	ts.ts1 = 2000;
	mav::radio_status_s radio{};
	radio.txbuf = 80;
	mav::attitude_s att{};
	att.roll = 0.1f;
	att.time_boot_ms = 12345;
	mav::statustext_s text{};
	memset(text.text, 'a', sizeof(text.text));
	mav::command_ack_s ack{};
	ack.command = 400;
	ack.target_system = 1;
	ack.target_component = 1;

	// The size is checked once per round of six frames, so the stream ends on a whole frame and
	// may run past 65536 bytes by less than one round.
	while (out.size() < 65536) {
		size_t n = ch.encode(255, 190, hb, frame);
		out.insert(out.end(), frame, frame + n);
		n = ch.encode(191, 1, ts, frame);
		out.insert(out.end(), frame, frame + n);
		n = ch.encode(51, 68, radio, frame);
		out.insert(out.end(), frame, frame + n);
		n = ch.encode(191, 1, att, frame);
		out.insert(out.end(), frame, frame + n);
		n = ch.encode(191, 1, text, frame);
		out.insert(out.end(), frame, frame + n);
		n = ch.encode(100, 100, ack, frame);
		out.insert(out.end(), frame, frame + n);
	}

	return out;
}

void BM_mavlink_parse_dispatch(benchmark::State &state)
{
	start_platform();
	// Google Benchmark may call this function several times while choosing an iteration count; the
	// static link is built once and keeps its state across those calls.
	static Mavlink link;   // not started: no port, replies go nowhere
	const std::vector<uint8_t> bytes = mixed_frames();

	for (auto _ : state) {
		link.receiver().receive_bytes(bytes.data(), bytes.size());
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_mavlink_parse_dispatch);

void BM_mavlink_parse_only(benchmark::State &state)
{
	const std::vector<uint8_t> bytes = mixed_frames();
	mav::Channel ch;
	mav::message_s msg;

	for (auto _ : state) {
		unsigned frames = 0;

		for (uint8_t b : bytes) {
			// The comparison adds 1 only for the byte that completes a valid frame, and 0 for the
			// others.
			frames += ch.parse(b, msg) == mav::Framing::Ok;
		}

		benchmark::DoNotOptimize(frames);
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_mavlink_parse_only);

void BM_memcpy_same_bytes(benchmark::State &state)
{
	const std::vector<uint8_t> bytes = mixed_frames();
	std::vector<uint8_t> copy(bytes.size());

	for (auto _ : state) {
		memcpy(copy.data(), bytes.data(), bytes.size());
		benchmark::ClobberMemory();
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_memcpy_same_bytes);

// Counts the PARAM_VALUE frames that leave the USB port.
class ListCounter : public kav::chip::SerialPeer
{
public:
	void on_tx(const uint8_t *data, size_t len) override
	{
		mav::message_s msg;

		for (size_t i = 0; i < len; ++i) {
			// The parser takes single bytes and _rx lives as long as the peer, so a frame split
			// over two calls is still counted.
			if (_rx.parse(data[i], msg) == mav::Framing::Ok && msg.msgid == mav::param_value_s::MSG_ID) {
				mav::param_value_s v;
				mav::decode(msg, v);
				count = count + 1;
				total = v.param_count;
			}
		}
	}

	std::atomic<unsigned> count{0};
	std::atomic<unsigned> total{0};

private:
	mav::Channel _rx;
};

void BM_mavlink_parameter_list_virtual_time(benchmark::State &state)
{
	start_platform();
	static ListCounter peer;
	static bool link_up = false;

	// The device is registered and the peer bound before the link starts, and only once, since the
	// link keeps running between calls. The peer is static because the port is given its address.
	if (!link_up) {
		kav::chip::serial_register("/dev/ttyACM0", kav::chip::SerialKind::UsbCdc);
		kav::chip::serial_bind_peer("/dev/ttyACM0", &peer);
		char a0[] = "mavlink", a1[] = "start", a2[] = "-d", a3[] = "/dev/ttyACM0";
		char *argv[] = {a0, a1, a2, a3, nullptr};
		mavlink_main(4, argv);
		kav_usleep(100000);
		link_up = true;
	}

	double virtual_s = 0;

	for (auto _ : state) {
		// Reset before the request goes out, so replies to it are not lost from the count.
		peer.count = 0;
		mav::Channel gcs;
		mav::param_request_list_s req{};
		req.target_system = 1;
		req.target_component = 1;
		uint8_t frame[mav::MAX_FRAME_LEN];
		const size_t n = gcs.encode(255, 190, req, frame);
		const hrt_abstime start = hrt_absolute_time();
		kav::chip::serial_inject("/dev/ttyACM0", frame, n);

		// Ends when one frame more than param_count has arrived: a total of 900 needs 901. The
		// test for 0 covers the first run, before a reply has given the total; later runs keep the
		// old total and rest on the count.
		while (peer.total == 0 || peer.count < peer.total + 1) {
			kav_usleep(1000);
		}

		// The clock counts microseconds. The counter reports the last iteration, not an average.
		virtual_s = double(hrt_absolute_time() - start) / 1e6;
	}

	state.counters["virtual_s"] = virtual_s;
	state.counters["parameters"] = double(peer.total);
}
// Three downloads are run whatever they cost; the milliseconds are the benchmark's own timing,
// apart from the virtual_s counter.
BENCHMARK(BM_mavlink_parameter_list_virtual_time)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
