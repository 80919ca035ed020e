#pragma once
// LightWare laser rangefinders on a serial port: a "d" request, then the reading as an ASCII line
// or, on the SF30 models, as a two-byte binary value.

#include "lightware_parser.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <perf/perf_counter.h>

class LightwareLaserSerial : public kav::ScheduledWorkItem
{
public:
	static constexpr uint8_t kDeviceType = 0x73;

	LightwareLaserSerial(const char *port, uint8_t rotation);
	~LightwareLaserSerial() override;

	// Model from SENS_EN_SF0X; 0, or -1 for an unknown model.
	int init();
	void print_info();

	// Binary output: 0 with *distance set when a byte completes a reading, else -1.
	static int binary_parser(uint8_t c, int *high, float *distance);

private:
	void Run() override;
	int open_port();
	int measure();
	int collect();

	KAVRangefinder _kav_rangefinder;
	char _port[20] {};
	int32_t _model{0};
	uint32_t _interval{100000};
	bool _collect_phase{false};
	int _fd{-1};
	char _linebuf[10] {};
	unsigned _linebuf_index{0};
	enum LW_PARSE_STATE _parse_state {LW_PARSE_STATE0_UNSYNC};
	int _binary_high{-1};
	hrt_abstime _last_read{0};
	bool _simple_serial{false};
	bool _open_failed{false};
	unsigned _consecutive_fail_count{0};

	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "lightware_laser_serial: read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "lightware_laser_serial: com_err")};
};
