#pragma once
// The Ashtech/Trimble protocol driver: NMEA-style sentences and "$PASH" commands with replies,
// POS/GGA positions, ZDA time, GST accuracy, GSV satellites, HDT heading of the MB-Two, and the
// MB-Two's RTCM output between the sentences.

#include "gps_helper.h"
#include "nmea_common.h"

#include <rtcm.h>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>

class GPSDriverAshtech : public GPSHelper
{
public:
	enum class AshtechBoard : uint8_t { trimble_mb_two = 0, other = 1 };
	enum class NMEACommand : uint8_t { Acked = 0, PRT = 1, RID = 2, RECEIPT = 3 };
	enum class NMEACommandState : uint8_t { idle = 0, waiting = 1, nack = 2, received = 3 };

	GPSDriverAshtech(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position,
			 satellite_info_s *satellite_info, float heading_offset);
	~GPSDriverAshtech() override;
	GPSDriverAshtech(const GPSDriverAshtech &) = delete;
	GPSDriverAshtech &operator=(const GPSDriverAshtech &) = delete;

	int configure(unsigned &baudrate, const GPSConfig &config) override;
	int receive(unsigned timeout_ms) override;

	// Both decoders (RTCM, then sentences) for one byte: the handled bits of a sentence it completed.
	int handleByte(uint8_t b);
	// The handled bits of the sentence of len bytes in the receive buffer (bit 0 epoch, bit 1 satellites).
	int handleMessage(int len);

	AshtechBoard board() const { return _board; }
	char port() const { return _port; }
	uint32_t droppedSentences() const { return _framer.dropped(); }

	static constexpr size_t kBufferSize = 512;
	static constexpr size_t kMaxSentence = 507;

private:
	// 0 when the awaited reply came within the time-out.
	int waitForReply(NMEACommand command, unsigned timeout_ms);
	int writeAckedCommand(const char *command, unsigned timeout_ms);
	// A set-up command with the port letter in it (a %c), acknowledged or not.
	void writePortCommand(const char *format);
	int findBaudrate(unsigned &baudrate);
	void setUtcTime(double time_utc, int day, int month, int year);
	void handleReply(const nmea_text::Fields &f);

	bool _correction_output_activated{false};
	bool _configure_done{false};
	bool _got_pashr_pos_message{false};
	char _port{'A'};
	uint8_t _rx_buffer[kBufferSize] {};
	nmea_text::SentenceFramer _framer;
	hrt_abstime _last_timestamp_time{0};
	const float _heading_offset;
	sensor_gps_s *_gps_position;
	satellite_info_s *_satellite_info;
	AshtechBoard _board{AshtechBoard::other};
	NMEACommand _waiting_for_command{NMEACommand::Acked};
	NMEACommandState _command_state{NMEACommandState::idle};
	OutputMode _output_mode{OutputMode::GPS};
	RTCMParsing *_rtcm_parsing{nullptr};
};
