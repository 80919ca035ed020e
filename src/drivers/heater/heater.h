#pragma once
// heater: keeps an inertial sensor (or a hygrometer) at a set temperature by switching a resistive
// heater through the I/O co-processor with a software PWM of 10 ms, its on-time from a proportional,
// integral and feed-forward controller on the sensor's temperature, scaled down when the supply is
// above the heater's nominal voltage.

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/heater_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_hygrometer.h>

#include <atomic>
#include <math.h>
#include <stdint.h>

class Heater : public kav::ScheduledWorkItem, public ModuleParams
{
public:
	static constexpr int kMaxInstances = 3;
	static constexpr uint32_t kControllerPeriodUs = 10000;
	static constexpr uint32_t kBindRetryUs = 1000000;
	static constexpr hrt_abstime kBatteryTimeoutUs = 500000;
	static constexpr float kTargetMetBand = 2.5f;   // degC
	static constexpr uint8_t kSensorInstances = 10;

	enum TemperatureSource : int32_t {
		TEMPERATURE_SOURCE_IMU = 0,
		TEMPERATURE_SOURCE_HYGRO = 1,
	};

	// instance: 1..3
	explicit Heater(uint8_t instance);
	~Heater() override;

	// Runs at once; -EINVAL (and does not run) when the instance's IMU_ID parameter disables it.
	int start();
	// From the shell: the item switches the heater off and deletes itself on its own thread.
	void request_stop();
	void print_status() const;

	// The running instance n (1..3), or nullptr.
	static Heater *running(int n);
	// Takes the slot of the object's instance; false when one runs there already.
	static bool install(Heater *heater);
	// Frees the slot the object holds.
	static void uninstall(Heater *heater);

private:
	void Run() override;
	void updateParamsImpl() override;

	// Finds the sensor to follow; 0 or -ENOENT (logged).
	int bind_sensor();
	// The bound sensor's newest temperature, NaN when none arrived since the last call.
	float take_temperature();
	// Works out the next on-time from a temperature and switches the heater for it.
	void control(float temperature);
	void switch_heater(int mode);
	void publish_status();

	static std::atomic<Heater *> _instances[kMaxInstances];

	int _io_fd{-1};
	bool _heater_initialized{false};   // bound to a sensor
	bool _heater_on{false};
	bool _temperature_target_met{false};
	bool _params_initialized{false};
	hrt_abstime _battery_status_last_update_time{0};
	float _nominal_multiplier{1.f};
	int _controller_time_on_usec{0};
	float _integrator_value{0.f};
	float _proportional_value{0.f};

	vIDI::PublicationMulti<heater_status_s> _heater_status_pub{ORB_ID(heater_status)};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _sensor_accel_sub{ORB_ID(sensor_accel)};
	vIDI::Subscription _sensor_hygrometer_sub{ORB_ID(sensor_hygrometer)};
	vIDI::Subscription _battery_status_sub{ORB_ID(battery_status)};

	uint32_t _sensor_device_id{0};
	float _temperature_last{NAN};
	float _supply_voltage{NAN};
	float _heater_current{NAN};

	const uint8_t _instance;
	volatile bool _should_exit{false};

	struct ParamHandles {
		param_t imu_id;
		param_t temp;
		param_t temp_p;
		param_t temp_i;
		param_t temp_ff;
		param_t imax;
		param_t temp_src;
		param_t nom_v;
	} _param_handles{};

	struct Params {
		int32_t imu_id{0};
		float temp{55.f};
		float temp_p{1.f};
		float temp_i{0.025f};
		float temp_ff{0.05f};
		float imax{0.25f};
		int32_t temp_src{TEMPERATURE_SOURCE_IMU};
		float nom_v{0.f};
	} _params{};
};
