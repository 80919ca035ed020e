/*
 * Polls a serial port from a work queue and publishes the S.BUS frames found there. task_spawn
 * checks the device, creates the object and schedules it; from then on Run opens the port, reads
 * it, feeds sbus_parse and publishes what make_input_rc returns. Until a frame locks the scan, Run
 * closes and reopens the port after each scan window.
 */
#include "SbusRc.hpp"

#include <kav_os/termios.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <rc_start_device.hpp>

#include <math.h>
#include <new>
#include <string.h>

ModuleBase::Descriptor SbusRc::desc{SbusRc::task_spawn, SbusRc::custom_command, SbusRc::print_usage};

SbusRc::SbusRc(const char *device) :
	ModuleParams(nullptr),
	ScheduledWorkItem(MODULE_NAME, kav::serial_port_to_wq(device)),
	_cycle_perf(perf_alloc(PC_ELAPSED, "sbus_rc: cycle time")),
	_publish_interval_perf(perf_alloc(PC_INTERVAL, "sbus_rc: publish interval"))
{
	// Copies at most 19 characters; the zero-filled member supplies the terminating NUL.
	strncpy(_device, device, sizeof(_device) - 1);
}

SbusRc::~SbusRc()
{
	close_port();
	perf_free(_cycle_perf);
	perf_free(_publish_interval_perf);
}

void SbusRc::open_port()
{
	if (_rcs_fd < 0) {
		// Non-blocking, so that Run returns at once when no bytes are waiting.
		_rcs_fd = kav_open(_device, KAV_O_RDWR | KAV_O_NONBLOCK);
	}

	sbus_config(_rcs_fd, false);

	if (_rcs_fd >= 0) {
		kav_ioctl(_rcs_fd, KAV_TIOCSINVERT, KAV_SER_INVERT_ENABLED_RX | KAV_SER_INVERT_ENABLED_TX);
		// Bytes received before the inversion was set would be misread, so they are dropped.
		kav_tcflush(_rcs_fd, KAV_TCIOFLUSH);
	}
}

void SbusRc::close_port()
{
	if (_rcs_fd >= 0) {
		kav_close(_rcs_fd);
		// The -1 makes a second close do nothing and lets open_port open the device again.
		_rcs_fd = -1;
	}
}

input_rc_s SbusRc::make_input_rc(const uint16_t *values, uint16_t num_values, bool failsafe, uint32_t frame_drops,
				 int32_t rssi_channel, int32_t rssi_min, int32_t rssi_max, hrt_abstime now)
{
	input_rc_s rc{};
	rc.timestamp_last_signal = now;
	rc.rssi_dbm = NAN;
	rc.link_quality = -1;
	rc.link_snr = -1;
	rc.input_source = input_rc_s::RC_INPUT_SOURCE_KAVFMU_SBUS;
	const unsigned n = num_values > kMaxChannels ? kMaxChannels : num_values;
	uint8_t count = 0;

	for (unsigned i = 0; i < n; i++) {
		rc.values[i] = values[i];

		// UINT16_MAX marks a channel without a value: it is copied but not counted.
		if (values[i] != UINT16_MAX) {
			count++;
		}
	}

	rc.channel_count = count;
	rc.rssi = -1;

	// the RSSI channel is 1-based: every channel up to the count can carry it
	if (rssi_channel > 0 && rssi_channel <= count) {
		// Maps the channel linearly to percent: with limits 1000 and 2000, 1500 gives 50. Reversed
		// limits work too, as both signs cancel: from 2000 to 1000, 1250 gives -750 * 100 / -1000
		// = 75. Equal limits give 0 instead of a division by zero.
		const int32_t span = rssi_max - rssi_min;
		int32_t rssi = span != 0 ? (int32_t(rc.values[rssi_channel - 1]) - rssi_min) * 100 / span : 0;
		rssi = rssi > 100 ? 100 : rssi;
		rc.rssi = rssi < 0 ? 0 : rssi;
	}

	if (count == 0) {
		rc.rssi = 0;
	}

	rc.rc_failsafe = failsafe;
	rc.rc_lost = count == 0;
	// The 32-bit count stops at 65535 rather than wrapping to a small number.
	rc.rc_lost_frame_count = uint16_t(frame_drops > UINT16_MAX ? UINT16_MAX : frame_drops);
	return rc;
}

void SbusRc::Run()
{
	if (should_exit()) {
		ScheduleClear();
		close_port();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_cycle_perf);

	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	const hrt_abstime cycle_timestamp = hrt_absolute_time();
	const bool locked_at_start = _rc_scan_locked;
	const kav_ssize_t n = _rcs_fd >= 0 ? kav_read(_rcs_fd, _rcs_buf, sizeof(_rcs_buf)) : -1;

	if (n > 0) {
		_bytes_rx += uint32_t(n);
	}

	// Zero means that no window is running: on the first cycle and after a close. Closing and
	// reopening therefore fall into separate cycles.
	if (_rc_scan_begin == 0) {
		_rc_scan_begin = cycle_timestamp;
		open_port();

	} else if (!_rc_scan_locked && cycle_timestamp - _rc_scan_begin > kScanWindowUs - 1) {
		// no signal in this window: reopen the port for a new one
		close_port();
		_rc_scan_begin = 0;

	} else if (n > 0) {
		uint16_t values[kMaxChannels] {};
		uint16_t num_values = 0;
		bool failsafe = false;
		bool frame_drop = false;
		uint32_t frame_drops = 0;

		// A frame may be spread over several reads. If one read completes several, only the values
		// of the last are published.
		if (sbus_parse(cycle_timestamp, _rcs_buf, unsigned(n), values, &num_values, &failsafe, &frame_drop, &frame_drops,
			       kMaxChannels)) {
			input_rc_s rc = make_input_rc(values, num_values, failsafe, frame_drops, _param_rc_rssi_pwm_chan.get(),
						      _param_rc_rssi_pwm_min.get(), _param_rc_rssi_pwm_max.get(), cycle_timestamp);
			rc.timestamp = hrt_absolute_time();
			_input_rc_pub.publish(rc);
			perf_count(_publish_interval_perf);
			_last_frame_time = cycle_timestamp;

			if (rc.channel_count > 0) {
				_rc_scan_locked = true;

				if (!locked_at_start) {
					KAV_INFO("RC input locked");
				}
			}

			perf_end(_cycle_perf);
			return;
		}
	}

	// The window start still dates from the last open, so after a long lock the next cycle closes
	// the port without waiting for another window.
	if (cycle_timestamp - _last_frame_time > kLockTimeoutUs) {
		_rc_scan_locked = false;
	}

	perf_end(_cycle_perf);
}

int SbusRc::print_status()
{
	KAV_INFO("Max update rate: %u Hz", unsigned(1000000 / kCycleIntervalUs));

	if (_device[0] != '\0') {
		KAV_INFO("UART device: %s", _device);
		KAV_INFO("UART RX bytes: %lu", (unsigned long)_bytes_rx);
	}

	KAV_INFO("RC state: %s", _rc_scan_locked ? "found" : "searching for signal");
	perf_print_counter(_cycle_perf);
	perf_print_counter(_publish_interval_perf);
	return 0;
}

int SbusRc::task_spawn(int argc, char *argv[])
{
	const char *device = rc_start_device(argc, argv, "valid device required");

	if (device == nullptr) {
		return -1;
	}

	// Run opens the port later without reporting a failure, so this trial open is where the user
	// learns of a bad path.
	const int fd = kav_open(device, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (fd < 0) {
		KAV_ERR("invalid device (-d) %s", device);
		return -1;
	}

	kav_close(fd);
	SbusRc *instance = new (std::nothrow) SbusRc(device);

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// Both fields are set before scheduling, so the first Run finds the descriptor complete.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);
	instance->ScheduleOnInterval(kCycleIntervalUs);
	return 0;
}

int SbusRc::custom_command(int argc, char *argv[])
{
	if (!is_running(desc)) {
		const int ret = task_spawn(argc, argv);

		if (ret != 0) {
			return ret;
		}
	}

	return print_usage("unknown command");
}

int SbusRc::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("sbus_rc", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("radio_control");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS3", "<file:dev>", "RC device", false);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int sbus_rc_main(int argc, char *argv[])
{
	return ModuleBase::main(SbusRc::desc, argc, argv);
}
