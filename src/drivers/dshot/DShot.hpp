#pragma once
// dshot: digital ESCs on the rate groups of the flight controller's outputs (PWM_AUX 1-6) whose
// PWM_AUX_TIM<g> selects DShot; motor values from the mixing-output layer as DShot throttle or
// commands, bidirectional eRPM into esc_status, the ground station's ESC configuration commands.

#include <kav_arch/dshot.h>
#include <kav_arch/io_timer.h>

#include <kav_platform_common/module.h>
#include <lib/mixer_module/mixer_module.hpp>
#include <lib/parameters/param.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

class DShot : public ModuleBase, public OutputModuleInterface
{
public:
	static constexpr int kNumOutputs = 6;
	static constexpr int kMaxMotors = 6;
	static constexpr uint16_t kMaxThrottle = 1999;
	static constexpr uint16_t kThrottleOffset = 48;

	// DShot commands.
	static constexpr uint16_t kCmdBeep = 1;
	static constexpr uint16_t kCmdSpinDirection1 = 7;
	static constexpr uint16_t kCmdSpinDirection2 = 8;
	static constexpr uint16_t kCmd3dModeOff = 9;
	static constexpr uint16_t kCmd3dModeOn = 10;
	static constexpr uint16_t kCmdSaveSettings = 12;

	DShot();
	~DShot() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int init();
	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	void mixerChanged() override;
	bool updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned num_control_groups_updated) override;

	// 3D scaling of an output value (1..1999) with the current dead band and minimum.
	uint16_t convert_output_to_3d_scaling(uint16_t value) const;

private:
	struct Command {
		uint16_t command{0};
		int num_repetitions{0};
		uint16_t motor_mask{0};
		bool save{false};
	};

	void Run() override;
	void update_params();
	int initialize_dshot();
	void update_motor_outputs(const float outputs[MAX_ACTUATORS], unsigned num_outputs);
	void update_motor_commands(unsigned num_outputs);
	uint16_t calculate_output_value(uint16_t raw, int channel) const;
	int motor_index_from_output(int channel) const;
	bool process_bdshot_telemetry();
	void handle_vehicle_commands();
	void handle_configure_actuator(const vehicle_command_s &command);
	void handle_esc_request_eeprom(const vehicle_command_s &command);
	void send_ack(const vehicle_command_s &command, uint8_t result);

	MixingOutput _mixing_output{"PWM_AUX", kNumOutputs, *this, MixingOutput::SchedulingPolicy::Auto, false, false, 1};

	unsigned _dshot_frequency{0};
	uint32_t _dshot_channels{0};          // channels of the DShot rate groups
	uint32_t _bdshot_timer_channels{0};   // channels of the bidirectional rate groups
	uint32_t _output_mask{0};             // DShot channels carrying a motor
	uint16_t _motor_mask{0};              // bit m: motor m is on a DShot channel
	uint16_t _bdshot_output_mask{0};
	uint16_t _bdshot_motor_mask{0};
	int _motor_count{0};
	bool _hardware_initialized{false};

	Command _current_command{};
	esc_status_s _esc_status{};
	uint16_t _bdshot_online_mask{0};
	hrt_abstime _bdshot_online_since[kMaxMotors] {};
	uint32_t _bdshot_telem_errors[kMaxMotors] {};

	// parameters
	float _param_min{0.055f};
	bool _param_3d_enable{false};
	int32_t _param_3d_dead_l{1000};
	int32_t _param_3d_dead_h{1000};
	bool _param_bidir_edt{false};
	int32_t _param_esc_type{0};
	int32_t _motor_poles[kMaxMotors] {};

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};
	vIDI::PublicationMulti<esc_status_s> _esc_status_pub{ORB_ID(esc_status)};

	perf_counter_t _cycle_perf;
	perf_counter_t _bdshot_error_perf;
};
