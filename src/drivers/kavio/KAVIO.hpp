/*
 * Runs as a work-queue item: init() handshakes and reads the limits, then Run() repeats. In each
 * cycle the mixing layer calls back updateOutputs(), status and RC are polled when due, and arming
 * changes are forwarded; commands and parameters are handled only while disarmed. Register traffic
 * goes through the io_reg_* helpers, which check the block size and reduce the result to success
 * or failure. init(), Run() and ioctl() take the device lock, the helpers do not, so a new caller
 * has to hold it. Cached last-seen and last-written values decide what is sent or published.
 */
#pragma once
// kavio: the I/O co-processor's eight PWM_MAIN outputs, its RC input and safety button, over the
// register transport. Configures it, sends output values from its mixing-output layer, mirrors the
// arming state and publishes input_rc and kavio_status; /dev/kavio takes the device controls.

#include "kavio_registers.h"

#include <kav_arch/kavio_serial.h>
#include <kav_platform_common/module.h>
#include <lib/cdev/CDev.hpp>
#include <lib/led/button_publisher.h>
#include <lib/mixer_module/mixer_module.hpp>
#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/kavio_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

// Size of the local register arrays; init() rejects a co-processor that reports more.
static constexpr unsigned KAVIO_MAX_ACTUATORS = 8;

class KAVIO : public cdev::CDev, public ModuleBase, public OutputModuleInterface
{
public:
	// Takes ownership of the transport.
	explicit KAVIO(device::Device *interface);
	~KAVIO() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int init() override;
	int ioctl(cdev::file_t *filep, int cmd, unsigned long arg) override;
	int print_status() override;
	bool updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned num_control_groups_updated) override;

	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	// Stops or resumes sending output values (the co-processor then falls back to its failsafe).
	void test_fmu_fail(bool is_fail) { _test_fmu_fail = is_fail; }

	// Returned by the single-register read on failure; no 16-bit register value can equal it.
	static constexpr uint32_t _io_reg_get_error = 0x80000000;

private:
	void Run() override;

	int io_reg_set(uint8_t page, uint8_t offset, const uint16_t *values, unsigned num_values);
	int io_reg_set(uint8_t page, uint8_t offset, uint16_t value);
	int io_reg_get(uint8_t page, uint8_t offset, uint16_t *values, unsigned num_values);
	uint32_t io_reg_get(uint8_t page, uint8_t offset);
	int io_reg_modify(uint8_t page, uint8_t offset, uint16_t clearbits, uint16_t setbits);

	int io_get_status();
	int io_handle_status(uint16_t status);
	int io_publish_raw_rc();
	int io_set_arming_state();
	int dsm_bind_ioctl(int dsmMode);
	int reboot_into_bootloader(unsigned long guard);
	bool system_armed();
	void handle_vehicle_commands();
	void answer_command(const vehicle_command_s &cmd, uint8_t result);
	void update_params();
	void update_setup_registers();
	void updateTimerRateGroups();
	void updateFailsafe();
	void updateDisarmed();
	void print_config();

	device::Device *_interface;

	uint32_t _hardware{0};
	uint32_t _max_actuators{0};
	uint32_t _max_controls{0};
	uint32_t _max_rc_input{0};
	// Largest transfer in bytes, two per register. The initial 16 lets the handshake reads through
	// before init() has learned the real limit.
	uint32_t _max_transfer{16};

	// True through init() and the first Run(), so that loading the stored configuration is not
	// treated as a change.
	bool _first_update_cycle{true};
	uint32_t _group_channels[kavio::RATE_GROUPS] {};
	hrt_abstime _poll_last{0};
	orb_advert_t _mavlink_log_pub{nullptr};

	// Values from the last successful poll; a difference from the next one triggers an early
	// kavio_status.
	uint16_t _status{0};
	uint16_t _alarms{0};
	uint16_t _setup_arming{0};
	// Set and clear masks of the last successful arming write, used to skip identical ones.
	uint16_t _last_written_arming_s{0};
	uint16_t _last_written_arming_c{0};

	vIDI::Subscription _t_actuator_armed{ORB_ID(actuator_armed)};
	vIDI::Subscription _t_vehicle_command{ORB_ID(vehicle_command)};
	vIDI::Subscription _t_vehicle_status{ORB_ID(vehicle_status)};
	// The interval limits parameter reloads to one per second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};

	hrt_abstime _last_status_publish{0};
	uint16_t _rc_valid_update_count{0};
	// Makes the first disarmed cycle write the setup registers without waiting for a parameter
	// update.
	bool _param_update_force{true};
	bool _timer_rates_configured{false};

	vIDI::PublicationMulti<input_rc_s> _input_rc_pub{ORB_ID(input_rc)};
	vIDI::Publication<kavio_status_s> _kavio_status_pub{ORB_ID(kavio_status)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};
	ButtonPublisher _button_publisher;

	bool _previous_safety_off{false};
	// True while this driver has lockdown set on the co-processor, so that only changes are sent.
	bool _lockdown_override{false};
	int32_t _thermal_control{-1};
	bool _analog_rc_rssi_stable{false};
	// Low-pass filtered RSSI voltage; negative until the first sample has arrived.
	float _analog_rc_rssi_volt{-1.f};
	bool _test_fmu_fail{false};

	MixingOutput _mixing_output{"PWM_MAIN", KAVIO_MAX_ACTUATORS, *this, MixingOutput::SchedulingPolicy::Auto, true, true, 1};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::PWM_SBUS_MODE>) _param_pwm_sbus_mode,
		(ParamInt<kav::params::RC_RSSI_PWM_CHAN>) _param_rc_rssi_pwm_chan,
		(ParamInt<kav::params::RC_RSSI_PWM_MAX>) _param_rc_rssi_pwm_max,
		(ParamInt<kav::params::RC_RSSI_PWM_MIN>) _param_rc_rssi_pwm_min,
		(ParamInt<kav::params::SENS_EN_THERMAL>) _param_sens_en_themal,
		(ParamInt<kav::params::CBRK_FLIGHTTERM>) _param_cbrk_flightterm
	)

	perf_counter_t _cycle_perf;
	perf_counter_t _interval_perf;
	perf_counter_t _interface_read_perf;
	perf_counter_t _interface_write_perf;
};
