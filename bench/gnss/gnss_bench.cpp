// UBX decoding of a receiver's epochs (NAV-PVT, NAV-DOP, NAV-SAT) in bytes per second, against a
// memcpy of the same bytes; the NMEA decoder and the RTCM 3 frame extractor on their own streams.

#include <benchmark/benchmark.h>

#include "../../src/drivers/gps/devices/nmea.h"
#include "../../src/drivers/gps/devices/ubx_fake_receiver.h"

#include <rtcm.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// About 64 KiB of 8 Hz epochs with 14 satellites.
std::vector<uint8_t> ubxEpochs()
{
	std::vector<uint8_t> out;

	// Only whole epochs are added, so the result runs a little past 65536 bytes. With 8 bytes of
	// UBX framing per message an epoch is 100 + 26 + 184 = 310 bytes, which makes 212 epochs.
	for (uint32_t k = 0; out.size() < 65536; ++k) {
		std::vector<uint8_t> pvt(92, 0);
		// Time of week in milliseconds; 125 ms per epoch is the 8 Hz rate. The memcpy calls rely
		// on a little-endian host, as UBX fields are little-endian.
		const uint32_t itow = 388800000 + k * 125;
		memcpy(&pvt[0], &itow, 4);
		pvt[20] = 3;
		pvt[21] = 0x01;
		pvt[23] = 14;
		const int32_t lat = 473977420 + int32_t(k % 7), lon = 85455940 - int32_t(k % 5);
		memcpy(&pvt[24], &lon, 4);
		memcpy(&pvt[28], &lat, 4);
		std::vector<uint8_t> dop(18, 0);
		// An 8-byte header and 12 bytes per satellite, 176 in all; the count in sat[5] must agree
		// with this length.
		std::vector<uint8_t> sat(8 + 14 * 12, 0);
		sat[5] = 14;

		for (int s = 0; s < 14; ++s) {
			sat[8 + 12 * s + 1] = uint8_t(s + 1);
			sat[8 + 12 * s + 2] = 40;
		}

		for (const auto &f : {frame(0x01, 0x07, pvt), frame(0x01, 0x04, dop), frame(0x01, 0x35, sat)}) {
			out.insert(out.end(), f.begin(), f.end());
		}
	}

	return out;
}

std::string nmeaSentence(const std::string &body)
{
	uint8_t cs = 0;

	// Starts at 1 because the NMEA checksum leaves out the leading '$'; the '*' is not in body
	// yet.
	for (size_t i = 1; i < body.size(); ++i) { cs ^= uint8_t(body[i]); }

	char tail[8];
	snprintf(tail, sizeof(tail), "*%02X\r\n", cs);
	return body + tail;
}

std::vector<uint8_t> nmeaEpochs()
{
	std::string out;

	for (int k = 0; out.size() < 65536; ++k) {
		char t[16];
		snprintf(t, sizeof(t), "%02d%02d%02d.%02d", 12, k / 500 % 60, k / 5 % 60, k % 5 * 20);
		out += nmeaSentence(std::string("$GNGGA,") + t + ",4723.86452,N,00832.73564,E,1,14,0.90,488.0,M,47.4,M,,");
		out += nmeaSentence("$GNGSA,A,3,2,5,7,9,13,15,20,24,30,,,,1.50,0.90,1.20,1");
		out += nmeaSentence("$GPGSV,3,1,09,02,62,045,44,05,35,120,41,07,18,200,36,09,75,300,46");
		out += nmeaSentence(std::string("$GNRMC,") + t + ",A,4723.86452,N,00832.73564,E,0.100,45.00,010626,,,A");
		out += nmeaSentence(std::string("$GNGST,") + t + ",1.0,,,,0.85,0.85,1.80");
	}

	return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> rtcmFrames()
{
	std::vector<uint8_t> out;

	for (size_t k = 0; out.size() < 65536; ++k) {
		// The payload grows by one byte per frame from 100, so frame boundaries fall at changing
		// offsets. The filler is the low byte of k, so at k = 211 the whole payload consists of
		// 0xD3, the preamble value.
		const size_t payload = 100 + k % 300;
		std::vector<uint8_t> f(payload + 6, uint8_t(k));
		f[0] = 0xD3;
		f[1] = uint8_t(payload >> 8);
		f[2] = uint8_t(payload);
		// Covers the 3 header bytes and the payload, so the header must be filled in first. The
		// CRC is then stored high byte first, like the length: 300 is 0x012C, giving f[1] = 0x01
		// and f[2] = 0x2C.
		const uint32_t crc = gnss::rtcm3_crc24q(f.data(), payload + 3);
		f[payload + 3] = uint8_t(crc >> 16);
		f[payload + 4] = uint8_t(crc >> 8);
		f[payload + 5] = uint8_t(crc);
		out.insert(out.end(), f.begin(), f.end());
	}

	return out;
}

void BM_ubx_decode(benchmark::State &state)
{
	const std::vector<uint8_t> bytes = ubxEpochs();
	FakeReceiver fake;
	sensor_gps_s gps{};
	satellite_info_s sat{};
	GPSDriverUBX ubx(GPSHelper::Interface::UART, &FakeReceiver::callback, &fake, &gps, &sat, {});
	unsigned baud = 115200;
	// Done before the loop, so the exchange with the fake receiver is not timed.
	ubx.configure(baud, {});
	int epochs = 0;

	for (auto _ : state) {
		// Only bit 0 of the result is counted; other bits do not add to the epochs.
		for (uint8_t b : bytes) { epochs += ubx.parseChar(b) & 1; }

		benchmark::DoNotOptimize(gps);
	}

	// A total over all iterations, not a rate; zero would mean that the decoder completed no epoch
	// and the timing says little.
	state.counters["epochs"] = epochs;
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ubx_decode);

void BM_memcpy_same_bytes(benchmark::State &state)
{
	const std::vector<uint8_t> bytes = ubxEpochs();
	std::vector<uint8_t> copy(bytes.size());

	for (auto _ : state) {
		memcpy(copy.data(), bytes.data(), bytes.size());
		benchmark::DoNotOptimize(copy.data());
		benchmark::ClobberMemory();
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_memcpy_same_bytes);

void BM_nmea_decode(benchmark::State &state)
{
	const std::vector<uint8_t> bytes = nmeaEpochs();
	FakeReceiver fake;
	sensor_gps_s gps{};
	GPSDriverNMEA nmea(&FakeReceiver::callback, &fake, &gps, nullptr, 0.f);

	for (auto _ : state) {
		for (uint8_t b : bytes) { nmea.handleByte(b); }

		benchmark::DoNotOptimize(gps);
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_nmea_decode);

void BM_rtcm3_parser(benchmark::State &state)
{
	const std::vector<uint8_t> bytes = rtcmFrames();

	for (auto _ : state) {
		// A new parser per pass, so no partial frame carries over from the previous one.
		gnss::Rtcm3Parser parser;
		size_t at = 0;

		while (at < bytes.size()) {
			// The parser may take fewer bytes than offered, so the position advances by what it
			// reports, and complete frames are drained before more is added.
			at += parser.addData(bytes.data() + at, bytes.size() - at);
			size_t len;

			while (const uint8_t *f = parser.getNextMessage(&len)) {
				benchmark::DoNotOptimize(f);
				parser.consumeMessage(len);
			}
		}
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_rtcm3_parser);
} // namespace

BENCHMARK_MAIN();
