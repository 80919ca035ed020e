// libFuzzer target of the GNSS receiver parsers: the UBX decoder (configured, with the RTCM detector in
// front of it), the NMEA/Unicore, Ashtech, MTK, ERB and
// Femtomes decoders and the RTCM 3 frame extractor, all on the same bytes.

#include "ashtech.h"
#include "emlid_reach.h"
#include "femto.h"
#include "mtk.h"
#include "nmea.h"
#include "ubx.h"
#include "ubx_fake_receiver.h"

#include <rtcm.h>

#include <cstdlib>

namespace
{
// A false condition ends the process through abort(), which libFuzzer records as a crash; unlike
// assert() it also works in builds with NDEBUG.
void check(bool ok)
{
	if (!ok) { abort(); }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Shared by the driver blocks in turn and not cleared between them, so each later decoder
	// starts from the values the earlier ones left.
	sensor_gps_s gps{};
	satellite_info_s sat{};

	{
		// Declared before the driver that keeps its address, so it is destroyed after it; the same
		// order holds in the blocks below.
		FakeReceiver fake;
		GPSDriverUBX::Settings settings{};
		settings.mode = GPSDriverUBX::UBXMode::RoverWithMovingBase;
		GPSDriverUBX ubx(GPSHelper::Interface::UART, &FakeReceiver::callback, &fake, &gps, &sat, settings);
		unsigned baud = 115200;
		GPSHelper::GPSConfig config{};
		config.output_mode = GPSHelper::OutputMode::GPSAndRTCM;
		// Set-up talks to the fake receiver alone; the fuzzed bytes come in only after it has
		// succeeded.
		check(ubx.configure(baud, config) == 0);

		for (size_t i = 0; i < size; ++i) { ubx.parseChar(data[i]); }

		check(sat.count <= satellite_info_s::SAT_INFO_MAX_SATELLITES);

		for (const auto &f : fake.rtcm) {
			// The lower bound, 3 header and 3 CRC bytes, comes first because the next lines index
			// into the frame.
			check(f.size() >= 6 && f.size() <= gnss::kRtcm3MaxFrame);
			// The length has 10 bits: f[1] = 0x01 and f[2] = 0x2C give 300, so the frame must have
			// 306 bytes.
			const size_t payload = size_t(f[1] & 3) << 8 | f[2];
			check(f.size() == payload + 6);
			check(gnss::rtcm3_crc24q(f.data(), payload + 3) == (uint32_t(f[payload + 3]) << 16 | uint32_t(f[payload + 4]) << 8 | f[payload + 5]));
		}
	}

	{
		FakeReceiver fake;
		GPSDriverNMEA nmea(&FakeReceiver::callback, &fake, &gps, &sat, 0.3f);

		for (size_t i = 0; i < size; ++i) { nmea.handleByte(data[i]); }

		check(sat.count <= satellite_info_s::SAT_INFO_MAX_SATELLITES);
	}

	{
		FakeReceiver fake;
		GPSDriverAshtech ashtech(&FakeReceiver::callback, &fake, &gps, &sat, 0.3f);

		for (size_t i = 0; i < size; ++i) { ashtech.handleByte(data[i]); }

		check(sat.count <= satellite_info_s::SAT_INFO_MAX_SATELLITES);
	}

	{
		FakeReceiver fake;
		GPSDriverMTK mtk(&FakeReceiver::callback, &fake, &gps);

		for (size_t i = 0; i < size; ++i) { mtk.parseChar(data[i]); }
	}

	{
		FakeReceiver fake;
		GPSDriverEmlidReach erb(&FakeReceiver::callback, &fake, &gps);

		for (size_t i = 0; i < size; ++i) { erb.parseChar(data[i]); }
	}

	{
		FakeReceiver fake;
		GPSDriverFemto femto(&FakeReceiver::callback, &fake, &gps, &sat, 0.3f);

		for (size_t i = 0; i < size; ++i) { femto.parseChar(data[i]); }

		check(sat.count <= satellite_info_s::SAT_INFO_MAX_SATELLITES);
	}

	{
		// fed in pieces whose sizes the data choose
		gnss::Rtcm3Parser parser;
		size_t at = 0;

		while (at < size) {
			// The piece is 1 to 200 bytes long, never 0, so the loop always advances; a byte of
			// 255 gives 56.
			const size_t piece = 1 + data[at] % 200;
			const size_t n = piece < size - at ? piece : size - at;
			const size_t taken = parser.addData(data + at, n);
			check(taken <= n && parser.bufferedBytes() <= 2 * gnss::kRtcm3MaxFrame);
			// Moves on by the whole piece even when the parser took less; bytes it did not take
			// are not offered again.
			at += n;
			size_t len = 0;

			while (const uint8_t *f = parser.getNextMessage(&len)) {
				const size_t payload = size_t(f[1] & 3) << 8 | f[2];
				// A returned frame still counts as buffered until consumeMessage() removes it.
				check(len == payload + 6 && len <= parser.bufferedBytes());
				check(gnss::rtcm3_crc24q(f, payload + 3) == (uint32_t(f[payload + 3]) << 16 | uint32_t(f[payload + 4]) << 8 | f[payload + 5]));
				parser.consumeMessage(len);
			}
		}
	}

	return 0;
}
