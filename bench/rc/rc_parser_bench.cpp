// The RC receivers' parsers in bytes per second: a CRSF stream as the simulated transmitter sends it
// (channels frames with a link-statistics frame every tenth) in the driver's reads of up to 64 bytes,
// an S.BUS stream in reads of up to 37 bytes, and each parser on noise. accepted_per_pass counts the
// CRSF packets, and the S.BUS calls that returned a frame.

#include <benchmark/benchmark.h>

#include "../../src/drivers/rc/crsf_rc/crsf.hpp"
#include "../../src/drivers/rc/sbus_rc/sbus.hpp"

#include <kav_devices/sim_crsf_rc.h>
#include <kav_devices/sim_sbus_rc.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{

// Builds CRSF, S.BUS and random byte buffers before the timed loop, then lets run push a whole
// buffer through one parser per iteration. Each parse function first resets its parser, whose
// state lives outside the function, and then feeds it slices the size of a driver read. The CRC-8
// set-up is shared too, and run makes it before the first pass.
constexpr size_t kStreamBytes = 64 * 1024;

std::vector<uint8_t> crsf_stream()
{
	std::vector<uint8_t> out;
	const std::vector<uint8_t> link{0xC8, 12, 0x14, 60, 62, 100, 10, 0, 4, 3, 58, 100, 9, 0};

	// The size is tested before whole frames are added, so the stream ends on a frame boundary, at
	// or just past 65536 bytes.
	for (uint16_t i = 0; out.size() < kStreamBytes; i++) {
		uint16_t raw[16];

		// Values stay within 172 to 1811: frame 1, channel 2 gives 172 + 201 = 373.
		for (int ch = 0; ch < 16; ch++) { raw[ch] = uint16_t(172 + (i * 7 + ch * 97) % 1640); }

		const std::vector<uint8_t> f = kav::devices::SimCrsfRc::channels_frame(raw);
		out.insert(out.end(), f.begin(), f.end());

		if (i % 10 == 0) {
			std::vector<uint8_t> l = link;
			Crc8Init(0xD5);
			// The checksum covers 11 bytes, the type at index 2 and ten of payload; with the
			// checksum itself they make the 12 in the length byte.
			l.back() = Crc8Calc(&l[2], 11);
			out.insert(out.end(), l.begin(), l.end());
		}
	}

	return out;
}

std::vector<uint8_t> sbus_stream()
{
	std::vector<uint8_t> out;

	for (uint16_t i = 0; out.size() < kStreamBytes; i++) {
		uint16_t us[16];

		for (int ch = 0; ch < 16; ch++) { us[ch] = uint16_t(1000 + (i * 7 + ch * 61) % 1001); }

		const std::vector<uint8_t> f = kav::devices::SimSbusRc::frame(us, 0, 0);
		out.insert(out.end(), f.begin(), f.end());
	}

	return out;
}

std::vector<uint8_t> noise()
{
	// The fixed seed gives the same noise in each run, so results can be compared.
	std::mt19937 rng(7);
	std::vector<uint8_t> out(kStreamBytes);

	for (uint8_t &b : out) { b = uint8_t(rng()); }

	return out;
}

size_t crsf_parse(const std::vector<uint8_t> &bytes)
{
	CrsfParser_Init();
	CrsfParserStatistics_t stats{};
	CrsfPacket_t packet;
	size_t packets = 0;

	for (size_t i = 0; i < bytes.size(); i += CRSF_MAX_PACKET_LEN) {
		const size_t n = bytes.size() - i < CRSF_MAX_PACKET_LEN ? bytes.size() - i : CRSF_MAX_PACKET_LEN;
		CrsfParser_LoadBuffer(&bytes[i], uint32_t(n));

		// Drains the parser before the next load; a frame cut by the slice boundary is completed
		// by a later slice.
		while (CrsfParser_TryParseCrsfPacket(&packet, &stats)) { packets++; }
	}

	return packets;
}

size_t sbus_parse_all(const std::vector<uint8_t> &bytes)
{
	sbus_decoder_reset(0);
	uint16_t values[18];
	uint16_t count = 0;
	bool failsafe = false, frame_drop = false;
	uint32_t drops = 0;
	size_t frames = 0;

	for (size_t i = 0; i < bytes.size(); i += SBUS_BUFFER_SIZE) {
		const size_t n = bytes.size() - i < SBUS_BUFFER_SIZE ? bytes.size() - i : SBUS_BUFFER_SIZE;
		// Adds at most 1 per call, however many frames the slice completes. The byte offset serves
		// as the first argument, so no clock is read here.
		frames += sbus_parse(i, &bytes[i], unsigned(n), values, &count, &failsafe, &frame_drop, &drops, 18) ? 1 : 0;
	}

	return frames;
}

template<size_t (*Parse)(const std::vector<uint8_t> &)>
void run(benchmark::State &state, const std::vector<uint8_t> &bytes)
{
	// Needed here because the noise cases never go through crsf_stream, which makes the same call.
	Crc8Init(0xD5);
	size_t results = 0;

	for (auto _ : state) {
		results = Parse(bytes);
		benchmark::DoNotOptimize(results);
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
	state.counters["accepted_per_pass"] = double(results);
}

void BM_crsf_parse_stream(benchmark::State &state) { run<crsf_parse>(state, crsf_stream()); }
void BM_crsf_parse_noise(benchmark::State &state) { run<crsf_parse>(state, noise()); }
void BM_sbus_parse_stream(benchmark::State &state) { run<sbus_parse_all>(state, sbus_stream()); }
void BM_sbus_parse_noise(benchmark::State &state) { run<sbus_parse_all>(state, noise()); }

BENCHMARK(BM_crsf_parse_stream);
BENCHMARK(BM_crsf_parse_noise);
BENCHMARK(BM_sbus_parse_stream);
BENCHMARK(BM_sbus_parse_noise);

} // namespace

BENCHMARK_MAIN();
