#pragma once
// Camera capture: timestamps the camera's exposure signal (hot-shoe or strobe) on a timer
// input-capture channel and publishes each exposure on camera_trigger with feedback set. Edges are
// taken in the capture interrupt, published from the high-priority kernel work queue; commands and
// the schedule run on wq:lp_default.

#include <drivers/drv_hrt.h>
#include <kav_os/kwork.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/camera_trigger.h>
#include <vidi/topics/pps_capture.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

#include <atomic>
#include <stdint.h>

class CameraCapture : public kav::ScheduledWorkItem
{
public:
	static constexpr uint32_t kRunIntervalUs = 100000;
	static constexpr uint32_t kFirstRunUs = 10000;
	static constexpr hrt_abstime kMinEdgeIntervalUs = 200;
	static constexpr uint8_t kRateExceededLimit = 100;

	enum CaptureMode : int32_t {
		MODE_ABSOLUTE = 0,
		MODE_MID_EXPOSURE_ACTIVE_HIGH = 1,
		MODE_MID_EXPOSURE_ACTIVE_LOW = 2,
	};

	CameraCapture();
	~CameraCapture() override;

	// Sets the channel's edges and starts the schedule; a negative errno when the channel refuses.
	int start();
	// Stops the schedule and the pending publication, disables the channel.
	void stop();
	void status();
	void set_capture_control(bool enabled);
	// Disables capturing and resets the statistics and the sequence.
	void reset_statistics();

	// From the shell: the work item stops on its queue's thread.
	void request_stop() { _should_exit = true; ScheduleNow(); }
	bool stopped() const { return _exited; }

	bool capture_enabled() const { return _capture_enabled; }
	uint32_t capture_seq() const { return _capture_seq; }

private:
	struct Edge {
		uint32_t chan_index;
		hrt_abstime edge_time;
		uint32_t edge_state;   // 0 falling, 1 rising
		uint32_t overflow;
	};

	void Run() override;
	void handle_command(const vehicle_command_s &cmd);
	void clear_statistics(bool sequence_too);

	static void capture_callback(void *context, uint32_t chan_index, hrt_abstime edge_time, uint32_t edge_state,
				     uint32_t overflow);
	void capture(uint32_t chan_index, hrt_abstime edge_time, uint32_t edge_state, uint32_t overflow);
	static void publish_trigger_trampoline(void *arg);
	void publish_trigger();

	int _capture_channel{-1};
	bool _capture_enabled{false};

	float _strobe_delay{0.f};
	int32_t _camera_capture_mode{MODE_ABSOLUTE};
	int32_t _camera_capture_edge{0};

	volatile Edge _trigger{};
	hrt_abstime _last_edge_time{0};   // the rate guard's previous edge

	uint32_t _capture_seq{0};
	hrt_abstime _last_trig_begin_time{0};
	hrt_abstime _last_exposure_time{0};
	hrt_abstime _last_trig_time{0};
	uint32_t _capture_overflows{0};

	hrt_abstime _pps_hrt_timestamp{0};
	uint64_t _pps_rtc_timestamp{0};

	uint8_t _trigger_rate_exceeded_counter{0};
	std::atomic<bool> _trigger_rate_failure{false};
	orb_advert_t _mavlink_log_pub{nullptr};

	kav_work_s _work{};
	hrt_abstime _start_time{0};
	int32_t _system_id{1};
	int32_t _component_id{1};
	volatile bool _should_exit{false};
	volatile bool _exited{false};

	vIDI::Subscription _command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription _pps_capture_sub{ORB_ID(pps_capture)};
	vIDI::Publication<camera_trigger_s> _trigger_pub{ORB_ID(camera_trigger)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};
};
