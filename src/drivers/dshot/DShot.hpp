#pragma once
// dshot: digital ESCs on the rate groups of the flight controller's outputs (PWM_AUX 1-6) whose
// PWM_AUX_TIM<g> selects DShot; motor values from the mixing-output layer as DShot throttle or
// commands, bidirectional and serial ESC telemetry into esc_status, the ground station's ESC
// configuration commands, and the ESC settings read and write.

#include "DShotTelemetry.hpp"
#include "esc_data.h"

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
#include <vidi/topics/esc_eeprom_write.h>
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
	static constexpr uint16_t kCmdEscInfo = 6;
	static constexpr uint16_t kCmdSpinDirection1 = 7;
	static constexpr uint16_t kCmdSpinDirection2 = 8;
	static constexpr uint16_t kCmd3dModeOff = 9;
	static constexpr uint16_t kCmd3dModeOn = 10;
	static constexpr uint16_t kCmdSaveSettings = 12;
	static constexpr uint16_t kCmdExtendedTelemetryEnable = 13;
	static constexpr uint16_t kCmdEnterProgramming = 36;
	static constexpr uint16_t kCmdExitProgramming = 37;

	static constexpr uint8_t SERIAL_TELEM_SKIP_THRESHOLD = 10;
	static constexpr hrt_abstime SERIAL_TELEM_RETRY_INTERVAL = 3000000;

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
	struct DShotCommand {
		uint16_t command{0};
		int num_repetitions{0};
		uint16_t motor_mask{0};
		bool save{false};
		bool expect_response{false};
	};

	enum class ProgrammingState : uint8_t {
		Idle = 0,
		EnterMode = 1,
		SendAddress = 2,
		SendValue = 3,
		ExitMode = 4,
	};

	void Run() override;
	void update_params();
	int initialize_dshot();
	void update_motor_outputs(const float outputs[MAX_ACTUATORS], unsigned num_outputs);
	void update_motor_commands(unsigned num_outputs);
	uint16_t calculate_output_value(uint16_t raw, int channel) const;
	int motor_index_from_output(int channel) const;
	bool process_bdshot_telemetry();
	bool process_serial_telemetry();
	bool set_next_telemetry_index();
	void consume_esc_data(const EscData &data);
	void serial_telemetry_error(int motor, EscData &sample);
	int32_t mechanical_rpm(int motor, int32_t erpm) const;
	void init_telemetry();
	void select_next_command();
	void set_command(uint16_t command, int repetitions, uint16_t motor_mask, bool save = false,
			 bool expect_response = false);
	void continue_settings_write();
	void poll_esc_eeprom_write();
	bool esc_eeprom_write_valid(const esc_eeprom_write_s &write) const;
	void abort_commands();
	void print_telemetry_status();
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
	int8_t _motor_channel[kMaxMotors] {-1, -1, -1, -1, -1, -1};   // output channel of each motor
	bool _hardware_initialized{false};

	DShotCommand _current_command{};
	esc_status_s _esc_status{};
	uint16_t _bdshot_telem_online_mask{0};
	uint16_t _serial_telem_online_mask{0};
	hrt_abstime _bdshot_telem_online_timestamps[kMaxMotors] {};
	uint32_t _bdshot_telem_errors[kMaxMotors] {};
	uint32_t _serial_telem_errors[kMaxMotors] {};
	uint16_t _bdshot_edt_requested_mask{0};
	uint16_t _settings_requested_mask{0};
	EscData _bdshot_last[kMaxMotors] {};   // the last values of each motor's bidirectional answers

	// serial telemetry
	DShotTelemetry *_telemetry{nullptr};
	bool _serial_telemetry_enabled{false};
	int _telemetry_motor_index{-1};
	uint16_t _telemetry_requested_mask{0};
	hrt_abstime _serial_telem_online_timestamps[kMaxMotors] {};
	uint8_t _serial_telem_consecutive_timeouts[kMaxMotors] {};
	uint16_t _serial_telem_skip_mask{0};
	hrt_abstime _serial_telem_last_retry{0};
	hrt_abstime _serial_telem_delay_until{5000000};

	// the telemetry command (shell task) to the driver thread
	static char _telemetry_device[20];
	static bool _telemetry_swap_rxtx;
	static kav::atomic_bool _request_telemetry_init;

	// settings write
	esc_eeprom_write_s _esc_eeprom_write{};
	bool _dshot_programming_active{false};
	uint32_t _settings_written_mask[2] {};
	ProgrammingState _programming_state{ProgrammingState::Idle};
	uint16_t _programming_address{0};
	uint16_t _programming_value{0};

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
	vIDI::Subscription _esc_eeprom_write_sub{ORB_ID(esc_eeprom_write)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};
	vIDI::PublicationMulti<esc_status_s> _esc_status_pub{ORB_ID(esc_status)};

	perf_counter_t _cycle_perf;
	perf_counter_t _bdshot_recv_perf;
	perf_counter_t _bdshot_error_perf;
	perf_counter_t _serial_success_perf;
	perf_counter_t _serial_error_perf;
	perf_counter_t _serial_timeout_perf;
	perf_counter_t _serial_all_sampled_perf;
};
