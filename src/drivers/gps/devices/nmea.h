#pragma once
// The NMEA 0183 protocol driver, with Unicore heading/velocity messages and RTCM frames between the
// sentences.

#include "gps_helper.h"
#include "nmea_common.h"
#include "unicore.h"

#include <rtcm.h>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>

class GPSDriverNMEA : public GPSHelper
{
public:
	GPSDriverNMEA(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position,
		      satellite_info_s *satellite_info, float heading_offset);
	~GPSDriverNMEA() override;
	GPSDriverNMEA(const GPSDriverNMEA &) = delete;
	GPSDriverNMEA &operator=(const GPSDriverNMEA &) = delete;

	int configure(unsigned &baudrate, const GPSConfig &config) override;
	int receive(unsigned timeout_ms) override;

	// Sentence framing of one byte: the length of a sentence it completed with a good checksum, else 0.
	int parseChar(uint8_t b);
	// The handled bits of the sentence in the receive buffer (bit 0 epoch, bit 1 satellites).
	int handleMessage(int len);
	// Both decoders for one byte, as receive() runs them.
	int handleByte(uint8_t b);
	void decodeInit();

	static constexpr size_t kBufferSize = 1024;

private:
	static constexpr size_t kMaxSentence = 1022;

	void countPosition(double time_utc);
	void countVelocity(double time_utc, bool check_time);
	void setUtcTime(double time_utc, int day, int month, int year, bool valid);
	void setHeading(float heading_deg);
	void handleUnicore(UnicoreParser::Result result);
	void requestUnicoreOutput();
	bool tryBaudrate(unsigned baudrate);

	UnicoreParser _unicore_parser;
	hrt_abstime _unicore_heading_received_last{0};
	sensor_gps_s *_gps_position;
	satellite_info_s *_satellite_info;
	double _last_POS_timeUTC{0};
	double _last_VEL_timeUTC{0};
	hrt_abstime _last_timestamp_time{0};
	uint8_t _sat_num_gga{0};
	uint8_t _sat_num_gns{0};
	uint8_t _sat_num_gsv{0};
	uint8_t _sat_num_gpgsv{0};
	uint8_t _sat_num_glgsv{0};
	uint8_t _sat_num_gagsv{0};
	uint8_t _sat_num_gbgsv{0};
	uint8_t _sat_num_bdgsv{0};
	uint8_t _gsv_entries{0};
	bool _clock_set{false};
	bool _TIME_received{false};
	bool _POS_received{false};
	bool _ALT_received{false};
	bool _SVNUM_received{false};
	bool _SVINFO_received{false};
	bool _FIX_received{false};
	bool _DOP_received{false};
	bool _VEL_received{false};
	bool _EPH_received{false};
	bool _HEAD_received{false};
	uint8_t _rx_buffer[kBufferSize] {};
	nmea_text::SentenceFramer _framer;
	OutputMode _output_mode{OutputMode::GPS};
	RTCMParsing *_rtcm_parsing{nullptr};
	const float _heading_offset;
};
