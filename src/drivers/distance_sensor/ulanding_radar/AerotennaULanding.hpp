#pragma once
// Aerotenna uLanding radar on a serial port: it streams 6-byte frames, of which the driver takes the
// latest whole one in each 12 ms read.

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <perf/perf_counter.h>

class AerotennaULanding : public kav::ScheduledWorkItem
{
public:
	static constexpr uint8_t kDeviceType = 0x98;
	static constexpr unsigned kFrameBytes = 6;

	AerotennaULanding(const char *port, uint8_t rotation);
	~AerotennaULanding() override;

	int init();
	void print_info();

	// The latest whole frame in buf: 0 with *distance (m) set, else -1.
	static int latest_frame(const uint8_t *buf, int len, float *distance);

private:
	void Run() override;
	int open_port();
	int collect();

	KAVRangefinder _kav_rangefinder;
	char _port[20] {};
	int _file_descriptor{-1};
	uint8_t _buffer[18] {};

	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "ulanding_radar: com_err")};
	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "ulanding_radar: read")};
};
