/*
 * Turns edges on a camera's capture input into camera_trigger messages that carry the time and
 * number of each shot. The capture callback stores an edge and queues work; that work, on the
 * high-priority queue, computes the shot time and publishes it. A separate scheduled item polls
 * for vehicle commands that switch capture on or off and reset the counters. start() only sets up
 * the channel: edges reach the callback once set_capture_control(true) has run. The stored edge is
 * shared between callback and queue, so it is copied in a critical section.
 */
#include "CameraCapture.h"

#include <camera_common.h>
#include <kav_arch/input_capture.h>
#include <kav_arch/io_timer.h>
#include <kav_os/irq.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <lib/parameters/param.h>
#include <vehicle_command/command_addressing.h>


using camera_common::rounded;
using camera_common::rtc_now_us;

// The parameters are read only here, so a change takes effect with the next object. A negative
// channel means that no capture input is configured.
CameraCapture::CameraCapture() :
	ScheduledWorkItem("camera_capture", kav::wq_configurations::lp_default)
{
	_capture_channel = camera_common::output_with_function(camera_common::kFunctionCameraCapture);
	param_get(param_find("CAM_CAP_DELAY"), &_strobe_delay);
	param_get(param_find("CAM_CAP_MODE"), &_camera_capture_mode);
	param_get(param_find("CAM_CAP_EDGE"), &_camera_capture_edge);
	param_get(param_find("MAV_SYS_ID"), &_system_id);
	param_get(param_find("MAV_COMP_ID"), &_component_id);
	_trigger_pub.advertise();
}

CameraCapture::~CameraCapture()
{
	stop();
}

int CameraCapture::start()
{
	_start_time = hrt_absolute_time();

	if (_capture_channel >= 0) {
		input_capture_edge edge = _camera_capture_edge == 0 ? Falling : Rising;

		// The middle of an exposure needs both ends of the pulse, whatever the edge parameter
		// says.
		if (_camera_capture_mode == MODE_MID_EXPOSURE_ACTIVE_HIGH || _camera_capture_mode == MODE_MID_EXPOSURE_ACTIVE_LOW) {
			edge = Both;
		}

		const int ret = up_input_capture_set(unsigned(_capture_channel), edge, 0, nullptr, nullptr);

		if (ret != 0) {
			KAV_ERR("up_input_capture_set failed (%i)", ret);
			return ret;
		}
	}

	// Scheduled even without a capture channel, so commands are still received and acknowledged.
	ScheduleOnInterval(kRunIntervalUs, kFirstRunUs);
	return 0;
}

void CameraCapture::stop()
{
	ScheduleClear();
	kav_work_cancel(KAV_HPWORK, &_work);

	// Only a channel still in capture mode is released. The destructor calls stop() again after
	// Run() has already done so on exit.
	if (_capture_channel >= 0 && io_timer_get_channel_mode(unsigned(_capture_channel)) == IOTimerChanMode_Capture) {
		up_input_capture_set(unsigned(_capture_channel), Disabled, 0, nullptr, nullptr);
		io_timer_unallocate_channel(unsigned(_capture_channel));
	}

	_capture_enabled = false;
}

void CameraCapture::clear_statistics(bool sequence_too)
{
	if (_capture_channel >= 0) {
		input_capture_stats_t stats;
		// Called for its clear flag; the values read are dropped.
		up_input_capture_get_stats(unsigned(_capture_channel), &stats, true);
	}

	// Keeps the callback from running between these writes and seeing a half-cleared state.
	const irqstate_t flags = kav_enter_critical_section();
	_trigger_rate_exceeded_counter = 0;
	// Zero stands for no earlier edge, so the first one after a clear is not measured against an
	// old time.
	_last_edge_time = 0;
	_last_trig_begin_time = 0;
	_last_exposure_time = 0;
	_last_trig_time = 0;
	_capture_overflows = 0;

	// Switching capture on or off keeps the count, so shot numbers continue; only a reset starts
	// them from 0.
	if (sequence_too) {
		_capture_seq = 0;
	}

	kav_leave_critical_section(flags);
}

void CameraCapture::set_capture_control(bool enabled)
{
	if (_capture_channel < 0) {
		KAV_WARN("No capture channel configured");
		_capture_enabled = false;
		return;
	}

	// Disabling passes a null callback; the channel itself stays configured.
	const int ret = up_input_capture_set_callback(unsigned(_capture_channel), enabled ? capture_callback : nullptr,
			this);

	if (ret != 0) {
		KAV_ERR("Unable to set capture callback for chan %u (%i)", unsigned(_capture_channel), ret);
		_capture_enabled = false;
		return;
	}

	clear_statistics(false);
	_capture_enabled = enabled;
}

// Also leaves capture switched off, until set_capture_control(true) is called.
void CameraCapture::reset_statistics()
{
	set_capture_control(false);
	clear_statistics(true);
}

void CameraCapture::capture_callback(void *context, uint32_t chan_index, hrt_abstime edge_time, uint32_t edge_state,
				     uint32_t overflow)
{
	static_cast<CameraCapture *>(context)->capture(chan_index, edge_time, edge_state, overflow);
}

void CameraCapture::capture(uint32_t chan_index, hrt_abstime edge_time, uint32_t edge_state, uint32_t overflow)
{
	// Works as a leaky counter: an edge too close to the last adds one, a well-spaced one takes
	// one off. Three quick edges and then a slow one leave 2, so occasional bounces fade while a
	// lasting burst passes the limit.
	if (_last_edge_time != 0 && edge_time - _last_edge_time < kMinEdgeIntervalUs) {
		if (++_trigger_rate_exceeded_counter > kRateExceededLimit) {
			// an edge burst (a broken or floating line): capture stays off until enabled again
			up_input_capture_set_callback(chan_index, nullptr, nullptr);
			_capture_enabled = false;
			_trigger_rate_failure.store(true);
		}

	} else if (_trigger_rate_exceeded_counter > 0) {
		_trigger_rate_exceeded_counter--;
	}

	_last_edge_time = edge_time;
	_trigger.chan_index = chan_index;
	_trigger.edge_time = edge_time;
	_trigger.edge_state = edge_state;
	_trigger.overflow = overflow;
	// Queued for the edge that trips the limit too, since the work also reports the failure.
	kav_work_queue(KAV_HPWORK, &_work, publish_trigger_trampoline, this, 0);
}

void CameraCapture::publish_trigger_trampoline(void *arg)
{
	static_cast<CameraCapture *>(arg)->publish_trigger();
}

void CameraCapture::publish_trigger()
{
	// The exchange clears the flag as it reads it, so one shutdown is reported once. It is done
	// here to keep logging out of the callback.
	if (_trigger_rate_failure.exchange(false)) {
		mavlink_log_warning(&_mavlink_log_pub, "Hardware fault: Camera capture disabled\t");
		KAV_WARN("Hardware fault: Camera capture disabled");
		events::send(events::ID("camera_capture_trigger_rate_exceeded"),
			     {events::LogLevel::Error, events::LogLevelInternal::Error}, "Hardware fault: Camera capture disabled");
	}

	// Copies the fields together, so a new edge cannot mix its time with the state of the one
	// before.
	const irqstate_t flags = kav_enter_critical_section();
	const hrt_abstime edge_time = _trigger.edge_time;
	const uint32_t edge_state = _trigger.edge_state;
	const uint32_t overflow = _trigger.overflow;
	kav_leave_critical_section(flags);

	// Milliseconds to microseconds: 0.5 becomes 500.
	const hrt_abstime delay_us = hrt_abstime(_strobe_delay * 1000.f);
	bool publish = false;
	hrt_abstime shot_time = 0;
	uint32_t seq = 0;

	if (_camera_capture_mode == MODE_ABSOLUTE) {
		shot_time = edge_time - delay_us;
		seq = _capture_seq++;
		publish = true;

	} else {
		// active high: the exposure is the high pulse; active low: the low one
		const bool begins = (_camera_capture_mode == MODE_MID_EXPOSURE_ACTIVE_HIGH) == (edge_state == 1);

		// True for a rising edge in active-high mode and for a falling edge in active-low mode.
		if (begins) {
			_last_trig_begin_time = edge_time - delay_us;

		} else if (_last_trig_begin_time != 0) {
			_last_exposure_time = edge_time - _last_trig_begin_time;
			// With no strobe delay, a pulse from 10000 to 14000 us has an exposure of 4000 and a
			// shot time of 12000.
			shot_time = edge_time - _last_exposure_time / 2;
			_last_trig_begin_time = 0;
			seq = _capture_seq++;
			publish = true;
		}
	}

	_capture_overflows = overflow;

	if (!publish) {
		return;
	}

	_last_trig_time = shot_time;
	pps_capture_s pps;

	// The last pair of PPS times is kept and serves later shots until a new one arrives.
	if (_pps_capture_sub.update(&pps)) {
		_pps_hrt_timestamp = pps.timestamp;
		_pps_rtc_timestamp = pps.rtc_timestamp;
	}

	camera_trigger_s trigger{};
	trigger.timestamp = shot_time;

	if (_pps_hrt_timestamp != 0) {
		// Shifts the shot by the offset between the two clocks: a shot 200000 us after the pulse
		// gets the pulse's RTC time plus 200000. Unsigned wrap-around makes this hold for a shot
		// before the pulse as well.
		trigger.timestamp_utc = shot_time + (_pps_rtc_timestamp - _pps_hrt_timestamp);

	} else {
		const hrt_abstime now = hrt_absolute_time();
		// A shot time that is not in the past counts as age 0, as the unsigned difference would
		// otherwise wrap to a huge value.
		const hrt_abstime ago = now > shot_time ? now - shot_time : 0;
		trigger.timestamp_utc = rtc_now_us() - ago;
	}

	trigger.seq = seq;
	trigger.feedback = true;
	_trigger_pub.publish(trigger);
}

void CameraCapture::handle_command(const vehicle_command_s &cmd)
{
	// Commands from before start() or meant for another system or component are dropped without an
	// acknowledgement.
	if (cmd.command != vehicle_command_s::VEHICLE_CMD_DO_TRIGGER_CONTROL || cmd.timestamp < _start_time
	    || !vehicle_command_is_for(cmd, uint8_t(_system_id), uint8_t(_component_id))) {
		return;
	}

	int32_t enable = 0, reset = 0;
	vehicle_command_ack_s ack{};
	ack.result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;

	// Both values must convert before either is acted on, so a denied command changes nothing.
	if (!rounded(cmd.param1, enable) || !rounded(cmd.param2, reset)) {
		ack.result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;

	} else {
		// Other values leave capture as it is, and the command is still accepted.
		if (enable == 1 || enable == 0) {
			set_capture_control(enable == 1);
		}

		// Comes after the switch, which clears everything but the sequence; this zeroes that too.
		if (reset == 1) {
			clear_statistics(true);
		}
	}

	ack.timestamp = hrt_absolute_time();
	ack.command = cmd.command;
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	_command_ack_pub.publish(ack);
}

void CameraCapture::Run()
{
	if (_should_exit) {
		stop();
		// Set after stop(), so whoever sees it finds the schedule and the channel already given
		// up.
		_exited = true;
		return;
	}

	vehicle_command_s cmd;

	if (_command_sub.update(&cmd)) {
		handle_command(cmd);
	}
}

void CameraCapture::status()
{
	KAV_INFO("Capture enabled : %s", _capture_enabled ? "YES" : "NO");
	KAV_INFO("Frame sequence : %lu", (unsigned long)_capture_seq);

	// Zero means no shot since the statistics were last cleared.
	if (_last_trig_time != 0) {
		KAV_INFO("Last trigger timestamp : %llu (%i ms ago)", (unsigned long long)_last_trig_time,
			 int(hrt_elapsed_time(&_last_trig_time) / 1000));

	} else {
		KAV_INFO("No trigger yet");
	}

	if (_camera_capture_mode == MODE_MID_EXPOSURE_ACTIVE_HIGH || _camera_capture_mode == MODE_MID_EXPOSURE_ACTIVE_LOW) {
		KAV_INFO("Last exposure time : %0.2f ms", double(_last_exposure_time) / 1000.0);
	}

	KAV_INFO("Number of overflows : %lu", (unsigned long)_capture_overflows);

	if (_capture_channel < 0) {
		KAV_INFO("No Capture channel configured");
		return;
	}

	input_capture_stats_t stats{};
	// The false leaves the counters running, so asking for the status does not reset them.
	const int ret = up_input_capture_get_stats(unsigned(_capture_channel), &stats, false);

	if (ret != 0) {
		KAV_ERR("Unable to get stats for chan %u (%i)", unsigned(_capture_channel), ret);
		return;
	}

	KAV_INFO("Status chan: %u edges: %lu last time: %llu last state: %lu overflows: %lu latency: %u",
		 unsigned(_capture_channel), (unsigned long)stats.edges, (unsigned long long)stats.last_time,
		 (unsigned long)stats.last_edge, (unsigned long)stats.overflows, unsigned(stats.latency));
}
