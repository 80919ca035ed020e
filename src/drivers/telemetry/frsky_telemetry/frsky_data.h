#pragma once
// FrSky D-type hub: the three telemetry frames the sensor sends on its own, and the parser of the
// receiver's frames to the host.

#include "frsky_topics.h"

#include <drivers/drv_hrt.h>

#include <stddef.h>
#include <stdint.h>

constexpr uint8_t FRSKY_HUB_HEADER = 0x5E;
// Room for the longest frame (frame 2: 14 items of 7 stuffed bytes and the end byte).
constexpr size_t FRSKY_FRAME_MAX = 128;

// Frames 1 to 3 into out (FRSKY_FRAME_MAX bytes); their length. now is the time that samples are
// judged fresh against.
size_t frsky_frame1(const frsky_subscription_data_s &s, uint8_t *out);
size_t frsky_frame2(const frsky_subscription_data_s &s, hrt_abstime now, uint8_t *out);
size_t frsky_frame3(const frsky_subscription_data_s &s, uint8_t *out);

// ddmm.mmmm of the absolute value of degrees.
double frsky_format_gps(double degrees);

struct adc_linkquality {
	uint8_t ad1;
	uint8_t ad2;
	uint8_t linkq;
};

// The receiver-to-host frames: 0x7E, type, 7 data bytes, one skipped byte, 0x7E.
class FrskyHostParser
{
public:
	// Feeds bytes; true when a frame ended with 0x7E among them (a 0xFE frame updates v).
	bool parse(const uint8_t *buf, int nbytes, adc_linkquality *v);
	// Frames whose trailer was not 0x7E.
	uint32_t bad_frames() const { return _bad_frames; }

private:
	enum State { HEADER = 0, TYPE, DATA, TRAILER };

	State _state{HEADER};
	uint8_t _type{0};
	int _dcount{0};
	uint8_t _data[7] {};
	uint32_t _bad_frames{0};
};
