// MTK binary packets.

#include "mtk.h"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <string.h>
#include <matrix/math.hpp>

namespace
{
// The two sum bytes end the packet, so 33 of its 35 bytes are summed.
constexpr size_t kChecksummed = GPSDriverMTK::kPacketSize - 2;
} // namespace

GPSDriverMTK::GPSDriverMTK(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position) :
	GPSHelper(callback, callback_user),
	_gps_position(gps_position)
{
}

// Leaves the revision and the buffer as they are: parseChar() calls this before handleMessage(),
// which still reads both.
void GPSDriverMTK::decodeInit()
{
	_decode_state = uninit;
	_rx_count = 0;
	_rx_ck_a = 0;
	_rx_ck_b = 0;
}

bool GPSDriverMTK::parseChar(uint8_t b)
{
	switch (_decode_state) {
	case uninit:
		if (b == kSync1Rev16 || b == kSync1Rev19) {
			// Kept from the first sync byte because the scale of the coordinates depends on it.
			_mtk_revision = b == kSync1Rev16 ? 16 : 19;
			_decode_state = got_sync1;
		}

		return false;

	case got_sync1:
		if (b == kSync2) {
			_decode_state = got_sync2;

		} else {
			decodeInit();
		}

		return false;

	case got_sync2:
		// Both sums wrap at 256: bytes 1 and 2 give a = 1, b = 1, then a = 3, b = 4. The sum bytes
		// themselves stay out.
		if (_rx_count < kChecksummed) {
			_rx_ck_a = uint8_t(_rx_ck_a + b);
			_rx_ck_b = uint8_t(_rx_ck_b + _rx_ck_a);
		}

		// The count returns to 0 once it reaches kPacketSize, so the index never passes the end of
		// the buffer.
		_rx_buffer[_rx_count++] = b;

		if (_rx_count < kPacketSize) {
			return false;
		}

		{
			// Compared before decodeInit(), which zeroes the sums; the reset then serves good and
			// bad packets alike.
			const bool good = _rx_buffer[kChecksummed] == _rx_ck_a && _rx_buffer[kChecksummed + 1] == _rx_ck_b;
			decodeInit();

			if (!good) {
				++_bad_frames;
				return false;
			}
		}

		handleMessage();
		return true;
	}

	return false;
}

void GPSDriverMTK::handleMessage()
{
	const uint8_t *p = _rx_buffer;
	// Fields start at offset 1; byte 0 is summed but not used here.
	const int32_t latitude = gpsField<int32_t>(p, 1);
	const int32_t longitude = gpsField<int32_t>(p, 5);
	const uint32_t altitude_cm = gpsField<uint32_t>(p, 9);
	const uint32_t speed_cms = gpsField<uint32_t>(p, 13);
	const int32_t heading = gpsField<int32_t>(p, 17);
	const uint8_t satellites = p[21];
	const uint8_t fix_type = p[22];
	const uint32_t date = gpsField<uint32_t>(p, 23);
	const uint32_t utc_time = gpsField<uint32_t>(p, 27);
	const uint16_t hdop = gpsField<uint16_t>(p, 31);

	if (_mtk_revision == 16 || _mtk_revision == 19) {
		// A raw 473977420 is 47.397742 degrees in revision 19 and 473.97742 in revision 16.
		const double scale = _mtk_revision == 16 ? 1e-6 : 1e-7;
		_gps_position->latitude_deg = latitude * scale;
		_gps_position->longitude_deg = longitude * scale;
		_gps_position->fix_type = fix_type;
		_gps_position->eph = hdop * 0.01f;
		_gps_position->epv = hdop * 0.01f;

	} else {
		KAV_WARN("mtk: unknown revision");
		_gps_position->latitude_deg = 0.0;
		_gps_position->longitude_deg = 0.0;
		_gps_position->eph = 1000.f;
		_gps_position->epv = 1000.f;
		_gps_position->fix_type = 0;
	}

	_gps_position->altitude_msl_m = altitude_cm * 0.01;
	_gps_position->hdop = hdop * 0.01f;
	_gps_position->vdop = hdop * 0.01f;
	_gps_position->vel_m_s = speed_cms * 0.01f;
	// Hundredths of a degree to radians: 9000 is 90 degrees, or pi / 2.
	_gps_position->cog_rad = heading * 0.01f * matrix::pi<float> / 180.f;
	_gps_position->satellites_used = satellites;

	// ddmmyy and hhmmssmmm
	const unsigned day = date / 10000, month = date / 100 % 100, year = date % 100 + 2000;
	// A time of 120003250 splits into 12 h, 0 min, 3 s and 250 ms.
	const unsigned ms = utc_time % 1000;
	const unsigned sec = utc_time / 1000 % 100, min = utc_time / 100000 % 100, hour = utc_time / 10000000;
	const int64_t seconds = utcSeconds(int(year), month, day, hour, min, sec);

	// An out-of-range date or time gives 0 seconds and so ends in the branch that reports no UTC
	// time.
	if (seconds >= 1234567891) {
		_gps_position->time_utc_usec = uint64_t(seconds) * 1000000ULL + uint64_t(ms) * 1000ULL;

		// the clock only from the time of a valid fix
		if (_gps_position->fix_type >= 2) {
			setClock(seconds, ms * 1e-3);
		}

	} else {
		_gps_position->time_utc_usec = 0;
	}

	_gps_position->timestamp = hrt_absolute_time();
	_gps_position->timestamp_time_relative = 0;
	// One packet carries both position and speed, so both rates count it.
	++_rate_count_lat_lon;
	++_rate_count_vel;
}

// Returns 1 after a handled packet, and -1 on a read error or once the deadline has passed; the
// deadline is checked only between reads.
int GPSDriverMTK::receive(unsigned timeout_ms)
{
	uint8_t buf[150];
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 1000;

	while (true) {
		const int n = read(buf, sizeof(buf), int(timeout_ms));

		if (n < 0) {
			return -1;
		}

		if (n == 0) {
			// Keeps the loop from spinning when reads return at once with nothing.
			kav_usleep(20000);
		}

		for (int i = 0; i < n; ++i) {
			if (parseChar(buf[i])) {
				// the rest of this read is not decoded: the next packet starts the next read
				decodeInit();
				return 1;
			}
		}

		if (hrt_absolute_time() > deadline) {
			return -1;
		}
	}
}

int GPSDriverMTK::configure(unsigned &baudrate, const GPSConfig &config)
{
	if (config.output_mode != OutputMode::GPS) {
		KAV_WARN("MTK: Unsupported Output Mode %i", int(config.output_mode));
		return -1;
	}

	// Zero means that no rate is configured; a configured rate other than 38400 is refused before
	// the port is touched.
	if (baudrate != 0 && baudrate != 38400) {
		return -1;
	}

	if (setBaudrate(38400) != 0) {
		return -1;
	}

	// Reported to the caller only once the port has accepted it.
	baudrate = 38400;
	// 5 Hz, the binary output, SBAS, WAAS, no navigation speed threshold
	const char *commands[] = {"$PMTK220,200*2C\r\n", "$PGCMD,16,0,0,0,0,0*6A\r\n", "$PMTK313,1*2E\r\n",
				  "$PMTK301,2*2E\r\n", "$PMTK397,0*23\r\n"
				 };

	for (const char *c : commands) {
		const int len = int(strlen(c));

		// A short write counts as a failure and ends the set-up, leaving the earlier sentences
		// sent.
		if (write(c, len) != len) {
			KAV_WARN("mtk: config write failed");
			return -1;
		}

		kav_usleep(10000);
	}

	// No reply is read, so success means that the sentences were written, not that the receiver
	// took them.
	return 0;
}
