/*
 * Copies the fields of one binary block, found at fixed byte offsets, into a sensor_gps or
 * sensor_gnss_status record. Each apply function tests the length before it touches the record,
 * then converts units; multi-byte values are read through get() and do-not-use floats are caught
 * by usable(). Nothing is stored here between calls. The driver passes the same records block
 * after block, so a field that one block leaves alone keeps its earlier value.
 */
#include "blocks.h"

#include <errno.h>
#include <math.h>
#include <string.h>

namespace septentrio::sbf
{
namespace
{
// Copies with memcpy because a field may be unaligned in the byte buffer. The bytes are taken in
// host order, which must be little-endian like the block. There is no bounds check, so the caller
// tests the length first.
template<typename T>
T get(const uint8_t *b, size_t off)
{
	T v;
	memcpy(&v, b + off, sizeof(T));
	return v;
}

// The comparison is strict: -2e10 is exact in a float too, so a field holding the marker compares
// equal and is refused. A NaN fails as well.
bool usable(double v) { return v > kDoNotUse; }

constexpr double kPi = 3.14159265358979323846;
constexpr uint16_t kWncDoNotUse = 65535;
constexpr uint32_t kTowDoNotUse = 4294967295u;
} // namespace

int64_t utcSeconds(uint16_t wnc, uint32_t tow_ms)
{
	if (wnc == kWncDoNotUse || tow_ms == kTowDoNotUse) {
		return -1;
	}

	// The week is widened to 64 bits before the multiplication. Week 2417 with 345600000 ms gives
	// 315964800 + 1461801600 + 345600 - 18 = 1778111982. Milliseconds are dropped here.
	return kGpsEpochUnix + int64_t(wnc) * 604800 + int64_t(tow_ms / 1000) - kGpsLeapSeconds;
}

int applyDop(const uint8_t *b, size_t len, sensor_gps_s &gps)
{
	if (len < 24) {
		return -EINVAL;
	}

	gps.hdop = float(get<uint16_t>(b, 20)) * 0.01f;
	gps.vdop = float(get<uint16_t>(b, 22)) * 0.01f;
	return 0;
}

int applyPvtGeodetic(const uint8_t *b, size_t len, sensor_gps_s &gps)
{
	if (len < 94) {
		return -EINVAL;
	}

	// Only the low four bits select the mode, so 0x82 counts as 2 and ends in the 3D default
	// below.
	const uint8_t mode = b[14] & 0x0F;
	const uint8_t error = b[15];

	switch (mode) {
	case 0: gps.fix_type = sensor_gps_s::FIX_TYPE_NONE; break;
	case 4:
	case 7: gps.fix_type = sensor_gps_s::FIX_TYPE_RTK_FIXED; break;
	case 5:
	case 8: gps.fix_type = sensor_gps_s::FIX_TYPE_RTK_FLOAT; break;
	case 6: gps.fix_type = sensor_gps_s::FIX_TYPE_RTCM_CODE_DIFFERENTIAL; break;
	default: gps.fix_type = sensor_gps_s::FIX_TYPE_3D; break;
	}

	const double lat = get<double>(b, 16);
	const double lon = get<double>(b, 24);
	const double height = get<double>(b, 32);
	const float undulation = get<float>(b, 40);

	// The position is taken whole or not at all. If one value is unusable, the old coordinates
	// stay in the record and the fix type set by the switch is withdrawn.
	if (usable(lat) && usable(lon) && usable(height) && usable(undulation)) {
		gps.latitude_deg = lat * 180.0 / kPi;
		gps.longitude_deg = lon * 180.0 / kPi;
		gps.altitude_ellipsoid_m = height;
		gps.altitude_msl_m = height - double(undulation);

	} else {
		gps.fix_type = sensor_gps_s::FIX_TYPE_NONE;
	}

	const uint8_t nr_sv = b[74];
	gps.satellites_used = nr_sv == 255 ? 0 : nr_sv;
	// A raw 240 becomes 1.2 m.
	gps.eph = float(get<uint16_t>(b, 90)) * 0.005f;
	gps.epv = float(get<uint16_t>(b, 92)) * 0.005f;

	const float vn = get<float>(b, 44);
	const float ve = get<float>(b, 48);
	const float vu = get<float>(b, 52);
	const float cog = get<float>(b, 56);
	// This has to follow the position check, which may have lowered fix_type to none.
	gps.vel_ned_valid = gps.fix_type > sensor_gps_s::FIX_TYPE_NONE && error == 0;
	gps.vel_n_m_s = vn;
	gps.vel_e_m_s = ve;
	gps.vel_d_m_s = -vu;
	gps.vel_m_s = sqrtf(vn * vn + ve * ve);
	gps.c_variance_rad = float(kPi / 180.0);

	if (usable(cog)) {
		gps.cog_rad = float(double(cog) * kPi / 180.0);
	}

	return 0;
}

int applyReceiverStatus(const uint8_t *b, size_t len, sensor_gps_s &gps, bool &time_synced)
{
	if (len < 28) {
		return -EINVAL;
	}

	const uint8_t ext_error = b[15];
	const uint32_t rx_state = get<uint32_t>(b, 20);
	const uint32_t rx_error = get<uint32_t>(b, 24);
	gps.rtcm_msg_used = (rx_state & (1u << 17)) ? sensor_gps_s::RTCM_MSG_USED_USED : sensor_gps_s::RTCM_MSG_USED_NOT_USED;
	time_synced = (rx_state & (1u << 4)) && (rx_state & (1u << 5));

	// Built from zero for each block, so an error the receiver no longer reports disappears from
	// the record.
	uint32_t err = sensor_gps_s::SYSTEM_ERROR_OK;

	if (rx_error & (1u << 9)) { err |= sensor_gps_s::SYSTEM_ERROR_CPU_OVERLOAD; }

	if (rx_error & (1u << 5)) { err |= sensor_gps_s::SYSTEM_ERROR_ANTENNA; }

	if (ext_error & (1u << 1)) { err |= sensor_gps_s::SYSTEM_ERROR_INCOMING_CORRECTIONS; }

	if (ext_error & (1u << 3)) { err |= sensor_gps_s::SYSTEM_ERROR_CONFIGURATION; }

	if (rx_error & (1u << 3)) { err |= sensor_gps_s::SYSTEM_ERROR_SOFTWARE; }

	if (rx_error & (1u << 6)) { err |= sensor_gps_s::SYSTEM_ERROR_OUTPUT_CONGESTION; }

	if (rx_error & (1u << 8)) { err |= sensor_gps_s::SYSTEM_ERROR_EVENT_CONGESTION; }

	gps.system_error = err;
	return 0;
}

int applyQualityInd(const uint8_t *b, size_t len, sensor_gnss_status_s &status)
{
	if (len < 16) {
		return -EINVAL;
	}

	status.quality_available = true;
	// 255 stands for no value; setting it first keeps an indicator missing from this block from
	// showing the previous block's number.
	status.quality_corrections = 255;
	status.quality_receiver = 255;
	status.quality_gnss_signals = 255;
	status.quality_post_processing = 255;
	const size_t n = b[14] < 9 ? b[14] : 9;

	// Both limits are needed: the count byte comes from the block and may promise more indicators
	// than its length holds.
	for (size_t i = 0; i < n && 16 + 2 * i + 2 <= len; ++i) {
		const uint16_t indicator = get<uint16_t>(b, 16 + 2 * i);
		const uint8_t value = uint8_t((indicator >> 8) & 0x0F);

		switch (indicator & 0xFF) {
		case 0: status.quality_receiver = value; break;
		case 1: status.quality_gnss_signals = value; break;
		case 30: status.quality_corrections = value; break;
		case 31: status.quality_post_processing = value; break;
		default: break;
		}
	}

	return 0;
}

int applyRfStatus(const uint8_t *b, size_t len, sensor_gps_s &gps)
{
	if (len < 20) {
		return -EINVAL;
	}

	constexpr size_t kBandsEnd = 300;
	const size_t n = b[14] < 4 ? b[14] : 4;
	const size_t sb_length = b[15];
	const uint8_t flags = b[16];
	gps.jamming_state = sensor_gps_s::JAMMING_STATE_OK;
	gps.spoofing_state = sensor_gps_s::SPOOFING_STATE_OK;

	for (size_t i = 0; i < n && sb_length >= 8; ++i) {
		const size_t off = 20 + i * sb_length;

		// b[off + 6] is the last byte read of a band, so off + 7 bytes must exist.
		if (off + 7 > len || off + 7 > kBandsEnd) {
			break;
		}

		const uint8_t info_mode = b[off + 6] & 0x0F;

		if (info_mode == 8) {
			gps.jamming_state = sensor_gps_s::JAMMING_STATE_DETECTED;
			// Stops at the first detected band, so that a later band in mode 1 or 2 can't lower
			// the state to mitigated.
			break;
		}

		if (info_mode == 1 || info_mode == 2) {
			gps.jamming_state = sensor_gps_s::JAMMING_STATE_MITIGATED;
		}
	}

	if (flags & 0x03) {
		gps.spoofing_state = sensor_gps_s::SPOOFING_STATE_DETECTED;
	}

	return 0;
}

int applyGalAuthStatus(const uint8_t *b, size_t len, sensor_gps_s &gps)
{
	if (len < 16) {
		return -EINVAL;
	}

	switch (get<uint16_t>(b, 14) & 0x07) {
	case 0: gps.authentication_state = sensor_gps_s::AUTHENTICATION_STATE_DISABLED; break;
	case 1:
	case 2: gps.authentication_state = sensor_gps_s::AUTHENTICATION_STATE_INITIALIZING; break;
	case 3:
	case 4:
	case 5: gps.authentication_state = sensor_gps_s::AUTHENTICATION_STATE_ERROR; break;
	case 6: gps.authentication_state = sensor_gps_s::AUTHENTICATION_STATE_OK; break;
	// The remaining value, 7, leaves the state as it was.
	default: break;
	}

	return 0;
}

int applyVelCovGeodetic(const uint8_t *b, size_t len, sensor_gps_s &gps)
{
	if (len < 28) {
		return -EINVAL;
	}

	const float vn = get<float>(b, 16);
	const float ve = get<float>(b, 20);
	const float vu = get<float>(b, 24);

	if (usable(vn) && usable(ve) && usable(vu)) {
		gps.s_variance_m_s = fmaxf(vn, fmaxf(ve, vu));
	}

	return 0;
}

int applyAttEuler(const uint8_t *b, size_t len, sensor_gps_s &gps)
{
	if (len < 24) {
		return -EINVAL;
	}

	const float heading = get<float>(b, 20);

	if ((b[15] & 0x8F) == 0 && usable(heading)) {
		float rad = float(double(heading) * kPi / 180.0);

		// Moves headings above pi into the negative half: 270 degrees is 4.712 rad and becomes
		// -1.571.
		if (rad > float(kPi)) {
			rad -= float(2.0 * kPi);
		}

		gps.heading = rad;
	}

	return 0;
}

int applyAttCovEuler(const uint8_t *b, size_t len, sensor_gps_s &gps)
{
	if (len < 20) {
		return -EINVAL;
	}

	const float cov = get<float>(b, 16);

	if ((b[15] & 0x8F) == 0 && usable(cov)) {
		gps.heading_accuracy = float(double(cov) * kPi / 180.0);
	}

	return 0;
}

} // namespace septentrio::sbf
