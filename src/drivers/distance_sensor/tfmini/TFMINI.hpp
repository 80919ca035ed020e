#pragma once
// Benewake TFmini and the IStra24 radars on a serial port: they stream 9-byte frames, which the
// driver reads every 7 ms.

#include "tfmini_parser.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <perf/perf_counter.h>

class TFMINI : public kav::ScheduledWorkItem
{
public:
	static constexpr uint8_t kDeviceType = 0x97;

	TFMINI(const char *port, uint8_t rotation);
	~TFMINI() override;

	// Model from SENS_TFMINI_HW, port check; 0 or -1.
	int init();
	void print_info();

private:
	void Run() override;
	int collect();

	KAVRangefinder _kav_rangefinder;
	enum TFMINI_PARSE_STATE _parse_state {STATE0_UNSYNC};
	char _linebuf[10] {};
	char _port[20] {};
	int _fd{-1};
	unsigned _linebuf_index{0};
	hrt_abstime _last_read{0};

	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "tfmini: com_err")};
	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "tfmini: read")};
};
