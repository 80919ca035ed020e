#pragma once
// Camera trigger: fires a camera's shutter through one of its interfaces on command, at a fixed
// interval or every set distance travelled, and publishes every shot (but test shots) on
// camera_trigger with its sequence number and UTC time. The shutter and power pulses are timer
// callouts; commands and the distance check run on wq:lp_default.

#include "interfaces/camera_interface.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/parameters/param.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/camera_trigger.h>
#include <vidi/topics/pps_capture.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_local_position.h>

#include <stdint.h>

class CameraTrigger : public kav::ScheduledWorkItem
{
public:
	enum TriggerMode : int32_t {
		TRIGGER_MODE_NONE = 0,
		TRIGGER_MODE_INTERVAL_ON_CMD = 1,
		TRIGGER_MODE_INTERVAL_ALWAYS_ON = 2,
		TRIGGER_MODE_DISTANCE_ALWAYS_ON = 3,
		TRIGGER_MODE_DISTANCE_ON_CMD = 4,
	};

	enum CameraInterfaceMode : int32_t {
		CAMERA_INTERFACE_MODE_NONE = 0,
		CAMERA_INTERFACE_MODE_GPIO = 1,
		CAMERA_INTERFACE_MODE_SEAGULL_MAP2_PWM = 2,
		CAMERA_INTERFACE_MODE_MAVLINK = 3,
		CAMERA_INTERFACE_MODE_GENERIC_PWM = 4,
	};

	static constexpr uint32_t kRunIntervalUs = 50000;
	static constexpr uint32_t kPowerOnDelayUs = 3000000;
	static constexpr hrt_abstime kPowerPulseUs = 200000;
	static constexpr hrt_abstime kKeepAlivePeriodUs = 60000000;

	CameraTrigger();
	~CameraTrigger() override;

	// Starts the work item; -ENODEV without an interface.
	int start();
	// Cancels every callout.
	void stop();
	// From the shell: the work item stops and deletes itself on its queue's thread.
	void request_stop() { _should_exit = true; ScheduleNow(); }
	bool stopped() const { return _exited; }
	void status();
	// Pulses the camera's power.
	void test_power();

	bool has_interface() const { return _camera_interface != nullptr; }
	bool trigger_enabled() const { return _trigger_enabled; }
	bool trigger_paused() const { return _trigger_paused; }
	uint32_t trigger_seq() const { return _trigger_seq; }
	float distance() const { return _distance; }
	float interval() const { return _interval; }
	float activation_time() const { return _activation_time; }
	float min_interval() const { return _min_interval; }

private:
	void Run() override;

	// Handles one command; true when it is answered with result.
	bool handle_command(const vehicle_command_s &cmd, uint8_t &result);
	// Distance settings of 206 and 260; false when a field is out of range.
	bool distance_settings(const vehicle_command_s &cmd);
	void set_activation_time_param(float param2);

	void update_intervalometer();
	void update_distance();
	void shoot_once();
	void toggle_power();
	void keep_alive(bool on);
	void send_mount_command();
	void disengage_now();
	bool addressed_here(const vehicle_command_s &cmd) const;

	static void engage(void *arg);
	static void disengage(void *arg);
	static void engage_turn_on_off(void *arg);
	static void disengage_turn_on_off(void *arg);
	static void keep_alive_up(void *arg);
	static void keep_alive_down(void *arg);

	hrt_call _engagecall{};
	hrt_call _disengagecall{};
	hrt_call _engage_turn_on_off_call{};
	hrt_call _disengage_turn_on_off_call{};
	hrt_call _keepalivecall_up{};
	hrt_call _keepalivecall_down{};

	float _activation_time{40.f};
	float _interval{40.f};
	float _min_interval{1.f};
	float _distance{25.f};

	volatile uint32_t _trigger_seq{0};
	volatile hrt_abstime _last_trigger_timestamp{0};

	bool _trigger_enabled{false};
	bool _trigger_paused{false};
	bool _one_shot{false};
	volatile bool _test_shot{false};
	bool _turning_on{false};

	matrix::Vector2f _last_shoot_position{0.f, 0.f};
	bool _valid_position{false};

	hrt_abstime _pps_hrt_timestamp{0};
	uint64_t _pps_rtc_timestamp{0};

	uint32_t _CAMPOS_num_poses{0};
	uint32_t _CAMPOS_pose_counter{0};
	float _CAMPOS_roll_angle{0.f};
	float _CAMPOS_angle_interval{0.f};
	float _CAMPOS_pitch_angle{-90.f};
	bool _CAMPOS_updated_roll_angle{false};
	uint8_t _target_system{0};
	uint8_t _target_component{0};

	hrt_abstime _start_time{0};   // commands from before are not acted on
	int32_t _system_id{1};
	int32_t _component_id{1};

	vIDI::Subscription _command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription _lpos_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _pps_capture_sub{ORB_ID(pps_capture)};
	vIDI::Publication<camera_trigger_s> _trigger_pub{ORB_ID(camera_trigger)};
	vIDI::Publication<vehicle_command_ack_s> _cmd_ack_pub{ORB_ID(vehicle_command_ack)};
	vIDI::Publication<vehicle_command_s> _cmd_pub{ORB_ID(vehicle_command)};

	param_t _p_mode{PARAM_INVALID};
	param_t _p_activation_time{PARAM_INVALID};
	param_t _p_interval{PARAM_INVALID};
	param_t _p_min_interval{PARAM_INVALID};
	param_t _p_distance{PARAM_INVALID};
	param_t _p_interface{PARAM_INVALID};

	volatile bool _should_exit{false};
	volatile bool _exited{false};

	int32_t _trigger_mode{TRIGGER_MODE_NONE};
	int32_t _camera_interface_mode{CAMERA_INTERFACE_MODE_GENERIC_PWM};
	CameraInterface *_camera_interface{nullptr};
};
