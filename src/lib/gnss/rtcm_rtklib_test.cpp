// RTCM 3 frames written by an outside encoder (rtklib's str2str, from raw u-blox measurements made
// here) pass the parser and the detector with correct CRCs and the message numbers that an outside
// decoder (gpsd's gpsdecode) reads from the same bytes.

#include "rtcm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
bool haveTool(const char *name)
{
	const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
	return std::system(cmd.c_str()) == 0;
}

std::string runCommand(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");

	if (p == nullptr) { return out; }

	char buf[4096];
	size_t n;

	while ((n = fread(buf, 1, sizeof(buf), p)) > 0) { out.append(buf, n); }

	pclose(p);
	return out;
}

template<typename T>
void put(std::vector<uint8_t> &b, T v)
{
	uint8_t raw[sizeof(T)];
	memcpy(raw, &v, sizeof(T));
	b.insert(b.end(), raw, raw + sizeof(T));
}

std::vector<uint8_t> ubxFrame(uint8_t cls, uint8_t id, const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> f{0xB5, 0x62, cls, id, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
	f.insert(f.end(), payload.begin(), payload.end());
	uint8_t a = 0, b = 0;

	for (size_t i = 2; i < f.size(); ++i) {
		a = uint8_t(a + f[i]);
		b = uint8_t(b + a);
	}

	f.push_back(a);
	f.push_back(b);
	return f;
}

// Five epochs of RXM-RAWX: six GPS and two Galileo satellites with code, carrier and Doppler.
std::vector<uint8_t> rawMeasurements()
{
	const uint8_t sats[][2] = {{0, 2}, {0, 5}, {0, 7}, {0, 9}, {0, 13}, {0, 15}, {2, 3}, {2, 8}};
	std::vector<uint8_t> out;

	for (int epoch = 0; epoch < 5; ++epoch) {
		std::vector<uint8_t> p;
		put<double>(p, 388800.0 + epoch);
		put<uint16_t>(p, 2421);
		put<int8_t>(p, 18);
		put<uint8_t>(p, uint8_t(sizeof(sats) / sizeof(sats[0])));
		put<uint8_t>(p, 1);   // leap seconds known
		put<uint8_t>(p, 1);
		put<uint16_t>(p, 0);

		for (size_t k = 0; k < sizeof(sats) / sizeof(sats[0]); ++k) {
			const double pr = 2.1e7 + double(k) * 1.1e5 + epoch * 100.0;
			put<double>(p, pr);
			put<double>(p, pr / 0.19029367);
			put<float>(p, -500.f + float(k));
			p.push_back(sats[k][0]);
			p.push_back(sats[k][1]);
			p.push_back(0);
			p.push_back(0);
			put<uint16_t>(p, uint16_t(2000 + epoch * 1000));
			p.insert(p.end(), {42, 3, 2, 3, 0x07, 0});
		}

		const auto f = ubxFrame(0x02, 0x15, p);
		out.insert(out.end(), f.begin(), f.end());
	}

	return out;
}

std::vector<uint16_t> typesFromGpsdecode(const std::string &path)
{
	std::vector<uint16_t> types;
	const std::string json = runCommand("gpsdecode -j < " + path);

	for (size_t at = json.find("\"type\":"); at != std::string::npos; at = json.find("\"type\":", at + 1)) {
		types.push_back(uint16_t(std::strtoul(json.c_str() + at + 7, nullptr, 10)));
	}

	return types;
}
} // namespace

TEST(Rtcm3Rtklib, FramesFromStr2strPassTheParserAndTheDetector)
{
	if (!haveTool("str2str") || !haveTool("gpsdecode")) {
		GTEST_SKIP() << "str2str or gpsdecode missing (tools/setup.sh installs rtklib and gpsd-clients)";
	}

	const std::string raw = "rtcm_rtklib_test_raw.ubx", rtcm = "rtcm_rtklib_test_out.rtcm3";
	{
		const auto bytes = rawMeasurements();
		std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
	}
	std::remove(rtcm.c_str());
	// str2str keeps reading a file input: it is stopped once it has converted it
	runCommand("timeout 3 str2str -in file://" + raw + "#ubx -out file://" + rtcm +
		   "#rtcm3 -msg 1077,1097 >/dev/null 2>&1");
	std::ifstream in(rtcm, std::ios::binary);
	const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GT(stream.size(), 100u);
	const std::vector<uint16_t> expected = typesFromGpsdecode(rtcm);
	ASSERT_EQ(expected.size(), 10u);
	EXPECT_EQ(expected[0], 1077);
	EXPECT_EQ(expected[1], 1097);

	// the buffering parser, fed in pieces of 100 bytes
	gnss::Rtcm3Parser parser;
	std::vector<uint16_t> parsed;

	for (size_t at = 0; at < stream.size(); at += 100) {
		const size_t n = stream.size() - at < 100 ? stream.size() - at : 100;
		ASSERT_EQ(parser.addData(stream.data() + at, n), n);
		size_t len;

		while (const uint8_t *f = parser.getNextMessage(&len)) {
			parsed.push_back(uint16_t(f[3] << 4 | f[4] >> 4));
			parser.consumeMessage(len);
		}
	}

	EXPECT_EQ(parsed, expected);
	EXPECT_EQ(parser.stats().crc_errors, 0u);
	EXPECT_EQ(parser.stats().bytes_discarded, 0u);
	EXPECT_EQ(parser.stats().total_frame_bytes, stream.size());

	// the byte detector of the receiver drivers
	RTCMParsing detector;
	detector.reset();
	std::vector<uint16_t> detected;

	for (uint8_t b : stream) {
		if (detector.addByte(b)) {
			detected.push_back(uint16_t(detector.message()[3] << 4 | detector.message()[4] >> 4));
			detector.reset();
		}
	}

	EXPECT_EQ(detected, expected);

	// one flipped bit in the second frame: that frame goes, the others stay
	std::vector<uint8_t> damaged = stream;
	const size_t second = size_t((stream[1] & 3) << 8 | stream[2]) + 6;
	damaged[second + 20] ^= 0x10;
	gnss::Rtcm3Parser p2;
	ASSERT_EQ(p2.addData(damaged.data(), damaged.size()), damaged.size());
	std::vector<uint16_t> kept;
	size_t len;

	while (const uint8_t *f = p2.getNextMessage(&len)) {
		kept.push_back(uint16_t(f[3] << 4 | f[4] >> 4));
		p2.consumeMessage(len);
	}

	std::vector<uint16_t> without_second = expected;
	without_second.erase(without_second.begin() + 1);
	EXPECT_EQ(kept, without_second);
	EXPECT_GE(p2.stats().crc_errors, 1u);
	std::remove(raw.c_str());
	std::remove(rtcm.c_str());
}
