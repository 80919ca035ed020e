/*
 * Joins the module, parameter and work queue bases in one object that holds the port, the scan
 * state and the counters. The static functions serve the command line and reach the running object
 * through desc, while Run does the periodic work. make_input_rc depends on its arguments alone, so
 * a record can be built without a port.
 */
#pragma once
// sbus_rc: S.BUS receiver on a serial port (100000 baud 8E2, inverted), publishing input_rc.

#include "sbus.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/parameter_update.h>

class SbusRc : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static Descriptor desc;

	explicit SbusRc(const char *device);
	~SbusRc() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }

	// The input_rc record of a decoded frame (rssi from the 1-based RSSI channel when one is set).
	static input_rc_s make_input_rc(const uint16_t *values, uint16_t num_values, bool failsafe, uint32_t frame_drops,
					int32_t rssi_channel, int32_t rssi_min, int32_t rssi_max, hrt_abstime now);

private:
	static constexpr uint32_t kCycleIntervalUs = 4000;
	static constexpr hrt_abstime kScanWindowUs = 3000000;
	static constexpr hrt_abstime kLockTimeoutUs = 1000000;
	// Sixteen proportional channels and two digital ones; with fewer, sbus_parse leaves the
	// digital ones out.
	static constexpr uint16_t kMaxChannels = 18;

	void Run() override;
	void open_port();
	void close_port();

	// Kept because the port is reopened by name; holds 19 characters and a NUL, the limit in
	// rc_start_device.
	char _device[20] {};
	// Negative while the port is closed; Run then skips the read.
	int _rcs_fd{-1};
	bool _rc_scan_locked{false};
	hrt_abstime _rc_scan_begin{0};
	hrt_abstime _last_frame_time{0};
	uint32_t _bytes_rx{0};
	uint8_t _rcs_buf[SBUS_BUFFER_SIZE] {};

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::PublicationMulti<input_rc_s> _input_rc_pub{ORB_ID(input_rc)};

	perf_counter_t _cycle_perf;
	perf_counter_t _publish_interval_perf;

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::RC_RSSI_PWM_CHAN>) _param_rc_rssi_pwm_chan,
		(ParamInt<kav::params::RC_RSSI_PWM_MIN>) _param_rc_rssi_pwm_min,
		(ParamInt<kav::params::RC_RSSI_PWM_MAX>) _param_rc_rssi_pwm_max
	)
};
