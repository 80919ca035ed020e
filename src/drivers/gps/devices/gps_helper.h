#pragma once
// The base of every GNSS protocol driver. A driver never touches the port: every read, write, baud
// change, clock set and correction hand-over goes through one callback.

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <kav_os/time.h>

enum GPSCallbackType {
	readDeviceData = 0,             // data1: buffer (first word: time-out in ms), data2: size
	writeDeviceData = 1,            // data1: bytes, data2: length
	setBaudrate = 2,                // data2: baud rate
	gotRTCMMessage = 3,             // data1: frame, data2: length
	gotRelativePositionMessage = 4, // data1: sensor_gnss_relative_s, data2: size
	surveyInStatus = 5,             // data1: SurveyInStatus
	setClock = 6,                   // data1: timespec
};

// A little-endian field of a receiver's binary message (the target and the host are little-endian).
template<typename T>
inline T gpsField(const uint8_t *buf, size_t offset)
{
	T v;
	memcpy(&v, buf + offset, sizeof(T));
	return v;
}

using GPSCallbackPtr = int (*)(GPSCallbackType type, void *data1, int data2, void *user);

enum class GPSRestartType { None = 0, Hot = 1, Warm = 2, Cold = 3 };

struct SurveyInStatus {
	double latitude;
	double longitude;
	float altitude;
	uint32_t mean_accuracy;
	uint32_t duration;
	uint8_t flags;
};

class GPSHelper
{
public:
	enum class Interface : uint8_t { UART = 0 };
	enum class OutputMode : uint8_t { GPS = 0, GPSAndRTCM = 1, RTCM = 2 };

	enum GNSSSystemsMask : int32_t {
		RECEIVER_DEFAULTS = 0,
		ENABLE_GPS = 1 << 0,
		ENABLE_SBAS = 1 << 1,
		ENABLE_GALILEO = 1 << 2,
		ENABLE_BEIDOU = 1 << 3,
		ENABLE_GLONASS = 1 << 4,
		ENABLE_NAVIC = 1 << 5,
	};

	enum InterfaceProtocolsMask : int32_t {
		I2C_IN_PROT_UBX = 1 << 0,
		I2C_IN_PROT_NMEA = 1 << 1,
		I2C_IN_PROT_RTCM3X = 1 << 2,
		I2C_OUT_PROT_UBX = 1 << 3,
		I2C_OUT_PROT_NMEA = 1 << 4,
		I2C_OUT_PROT_RTCM3X = 1 << 5,
	};

	struct GPSConfig {
		OutputMode output_mode{OutputMode::GPS};
		int32_t gnss_systems{RECEIVER_DEFAULTS};
		int32_t interface_protocols{0};
		bool cfg_wipe{false};
	};

	GPSHelper(GPSCallbackPtr callback, void *callback_user) : _callback(callback), _callback_user(callback_user) {}
	virtual ~GPSHelper() = default;

	// 0 when configured (baudrate: the rate in use on return), negative on failure.
	virtual int configure(unsigned &baudrate, const GPSConfig &config) = 0;
	// Bit 0: position/velocity updated, bit 1: satellite info updated; 0 or negative on time-out.
	virtual int receive(unsigned timeout_ms) = 0;
	virtual int reset(GPSRestartType restart_type) { (void)restart_type; return -1; }
	virtual bool shouldInjectRTCM() { return true; }

	float getPositionUpdateRate() const { return _rate_lat_lon; }
	float getVelocityUpdateRate() const { return _rate_vel; }
	void resetUpdateRates();
	void storeUpdateRates();

	// Seconds since the Unix epoch of a UTC calendar time; 0 when a field is out of range.
	static int64_t utcSeconds(int year, unsigned month, unsigned day, unsigned hour, unsigned min, unsigned sec);

	// Earth-centred coordinates (m) to WGS-84 latitude, longitude (degrees) and height (m).
	static void ECEF2lla(double ecef_x, double ecef_y, double ecef_z, double &latitude, double &longitude,
			     float &altitude);

protected:
	// Bytes read (0 on time-out) or a negative error.
	int read(uint8_t *buf, int buf_length, int timeout_ms);
	int write(const void *buf, int buf_length);

	// Tries the configured rate, or each of rates when none is configured: sets the port to it and asks
	// test(); the first that passes is left in baudrate (0), else -1.
	template<size_t N, typename Test>
	int searchBaudrate(unsigned &baudrate, const unsigned(&rates)[N], Test test)
	{
		const unsigned configured = baudrate;
		const unsigned *begin = configured != 0 ? &configured : rates;
		const unsigned *end = configured != 0 ? &configured + 1 : rates + N;

		for (const unsigned *rate = begin; rate != end; ++rate) {
			if (setBaudrate(int(*rate)) == 0 && test()) {
				baudrate = *rate;
				return 0;
			}
		}

		return -1;
	}

	// Reads (each read waiting up to read_timeout_ms) and hands every byte to handle(b) until a byte
	// gives a positive result (returned), done() holds (0) or the deadline has passed (-1).
	template<typename Handle, typename Done>
	int receiveBytes(int read_timeout_ms, hrt_abstime deadline, Handle handle, Done done)
	{
		uint8_t buf[150];

		while (true) {
			const int n = read(buf, sizeof(buf), read_timeout_ms);

			if (n < 0) {
				KAV_WARN("poll_or_read err");
				return -1;
			}

			int handled = 0;

			for (int i = 0; i < n; ++i) {
				handled |= handle(buf[i]);
			}

			if (handled > 0) {
				return handled;
			}

			if (done()) {
				return 0;
			}

			if (hrt_absolute_time() > deadline) {
				return -1;
			}
		}
	}
	int setBaudrate(int baudrate);
	void gotRTCMMessage(uint8_t *buf, int buf_length);
	void gotRelativePositionMessage(void *record, int size);
	void surveyInStatus(SurveyInStatus &status);
	void setClock(const timespec &t);
	// The same from UTC seconds since the Unix epoch and a fraction of a second.
	void setClock(int64_t seconds, double fraction);

	GPSCallbackPtr _callback{nullptr};
	void *_callback_user{nullptr};

	uint8_t _rate_count_lat_lon{0};
	uint8_t _rate_count_vel{0};
	float _rate_lat_lon{0.0f};
	float _rate_vel{0.0f};
	uint64_t _interval_rate_start{0};
};
