#pragma once
// Tunes from a ground station (PLAY_TUNE, PLAY_TUNE_V2): parsed note by note and published on
// tune_control, each note when the previous one has ended.

#include <drivers/drv_hrt.h>
#include <lib/tunes/tunes.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/tune_control.h>

class TunePublisher
{
public:
	static constexpr unsigned MAX_TUNE_LEN = 248;

	// 0, or -EINVAL for a tune longer than 247 characters.
	int set_tune_string(const char *tune, hrt_abstime now);
	void publish_next_tune(hrt_abstime now);
	bool playing() const { return _next_publish_time != 0; }

private:
	Tunes _tunes{4, Tunes::NoteMode::NORMAL, 4, 120};
	char _tune_buffer[MAX_TUNE_LEN] {};
	hrt_abstime _next_publish_time{0};
	vIDI::Publication<tune_control_s> _tune_control_pub{ORB_ID(tune_control)};
};
