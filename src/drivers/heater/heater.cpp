// heater: the controller and its switch.

#include "heater.h"

#include <drivers/kavio/kavio_ioctl.h>
#include <kav_os/fs.h>
#include <kav_platform_common/log.h>
#include <mathlib/math/Limits.hpp>

#include <errno.h>
#include <math.h>
#include <inttypes.h>
#include <stdio.h>

// Holds a sensor at its set temperature with a software PWM that runs as a self-rescheduling work
// item. A Run with the heater off reads a temperature, works out the on-time and switches on; the
// next Run switches off and waits out the rest of the period. The slot table is shared between the
// shell and the work queue: a heater takes its slot before it is started and frees it before it is
// deleted. After a stop request the object deletes itself in Run.
std::atomic<Heater *> Heater::_instances[Heater::kMaxInstances] {};

namespace
{

const char *item_name(uint8_t instance)
{
	static const char *const names[Heater::kMaxInstances] {"heater_1", "heater_2", "heater_3"};
	return instance >= 1 && instance <= Heater::kMaxInstances ? names[instance - 1] : "heater";
}

} // namespace

Heater::Heater(uint8_t instance) :
	ScheduledWorkItem(item_name(instance), kav::wq_configurations::lp_default),
	ModuleParams(nullptr),
	_instance(instance)
{
	// When the device can't be opened the object still works: switch_heater then only records the
	// state, and the controller and its status go on.
	_io_fd = kav_open(KAVIO_DEVICE_PATH, KAV_O_RDWR);

	if (_io_fd >= 0) {
		switch_heater(HEATER_MODE_OFF);
	}

	const struct {
		const char *suffix;
		param_t *handle;
	} names[] {
		{"IMU_ID", &_param_handles.imu_id}, {"TEMP", &_param_handles.temp}, {"TEMP_P", &_param_handles.temp_p},
		{"TEMP_I", &_param_handles.temp_i}, {"TEMP_FF", &_param_handles.temp_ff}, {"IMAX", &_param_handles.imax},
		{"TEMP_SRC", &_param_handles.temp_src}, {"NOM_V", &_param_handles.nom_v},
	};

	for (const auto &n : names) {
		// 16 characters and the terminator: "HEATER1_TEMP_SRC" fills it exactly, so a longer
		// suffix would be cut and its parameter not found.
		char name[17];
		snprintf(name, sizeof(name), "HEATER%u_%s", unsigned(_instance), n.suffix);
		*n.handle = param_find(name);
	}

	_heater_status_pub.advertise();
	// Must follow the loop above, since the values are read through the handles it fills.
	updateParams();
}

Heater::~Heater()
{
	if (_io_fd >= 0) {
		switch_heater(HEATER_MODE_DISABLED);
		kav_close(_io_fd);
		_io_fd = -1;
	}
}

Heater *Heater::running(int n)
{
	return n >= 1 && n <= kMaxInstances ? _instances[n - 1].load() : nullptr;
}

bool Heater::install(Heater *heater)
{
	Heater *none = nullptr;
	// Swaps only if the slot is empty, so of two heaters started at the same time for one instance
	// just one gets it.
	return _instances[heater->_instance - 1].compare_exchange_strong(none, heater);
}

void Heater::uninstall(Heater *heater)
{
	Heater *expected = heater;
	// Clears the slot only while it still holds this heater, so another object's entry is left
	// alone.
	_instances[heater->_instance - 1].compare_exchange_strong(expected, nullptr);
}

void Heater::updateParamsImpl()
{
	param_get(_param_handles.imu_id, &_params.imu_id);
	param_get(_param_handles.temp, &_params.temp);
	param_get(_param_handles.temp_p, &_params.temp_p);
	param_get(_param_handles.temp_i, &_params.temp_i);
	param_get(_param_handles.temp_ff, &_params.temp_ff);
	param_get(_param_handles.imax, &_params.imax);
	param_get(_param_handles.temp_src, &_params.temp_src);
	param_get(_param_handles.nom_v, &_params.nom_v);
	_params_initialized = true;
}

int Heater::start()
{
	updateParams();

	// A negative id disables the instance, 0 takes the first sensor with data and any other value
	// must match a device id. Nothing is scheduled on failure, so the caller still owns the object
	// and deletes it.
	if (_params.imu_id < 0) {
		KAV_INFO("heater %u disabled (HEATER%u_IMU_ID=%" PRId32 ")", unsigned(_instance), unsigned(_instance),
			 _params.imu_id);
		return -EINVAL;
	}

	ScheduleNow();
	return 0;
}

void Heater::request_stop()
{
	// The flag goes up before the item is scheduled, so the Run that follows sees it. The caller
	// must not use the object after this call, because that Run deletes it.
	_should_exit = true;
	switch_heater(HEATER_MODE_OFF);
	ScheduleNow();
}

void Heater::switch_heater(int mode)
{
	// DISABLED leaves _heater_on as it is; ON and OFF set it even without an open device, as Run
	// takes its phase from it.
	if (mode != HEATER_MODE_DISABLED) {
		_heater_on = mode == HEATER_MODE_ON;
	}

	if (_io_fd >= 0) {
		kav_ioctl(_io_fd, KAVIO_HEATER_CONTROL, (unsigned long)(long)mode);
	}
}

// Goes through the topic's instances in order and takes the first that is advertised, has data and
// fits IMU_ID. A failure is no end state, as Run calls again after kBindRetryUs.
int Heater::bind_sensor()
{
	if (!_params_initialized) {
		KAV_ERR("heater %u: params not initialized", unsigned(_instance));
		return -ENOENT;
	}

	const bool hygro = _params.temp_src == TEMPERATURE_SOURCE_HYGRO;
	const orb_metadata *meta = hygro ? ORB_ID(sensor_hygrometer) : ORB_ID(sensor_accel);

	for (uint8_t i = 0; i < kSensorInstances; i++) {
		vIDI::Subscription candidate{meta, i};
		uint32_t device_id = 0;

		if (!candidate.advertised()) {
			continue;
		}

		if (hygro) {
			sensor_hygrometer_s h;

			if (!candidate.copy(&h)) {
				continue;
			}

			device_id = h.device_id;

		} else {
			sensor_accel_s a;

			if (!candidate.copy(&a)) {
				continue;
			}

			device_id = a.device_id;
		}

		// Compared as unsigned, the type of the device ids; start() has refused negative values.
		if (_params.imu_id != 0 && device_id != uint32_t(_params.imu_id)) {
			continue;
		}

		vIDI::Subscription &sub = hygro ? _sensor_hygrometer_sub : _sensor_accel_sub;

		if (!sub.ChangeInstance(i)) {
			continue;
		}

		_sensor_device_id = device_id;
		KAV_INFO("heater %u bound %s instance %d (device_id=%" PRIu32 ")", unsigned(_instance),
			 hygro ? "hygrometer" : "accel", int(i), device_id);
		return 0;
	}

	const char *topic = hygro ? "sensor_hygrometer" : "sensor_accel";

	if (_params.imu_id != 0) {
		KAV_ERR("heater %u: no %s matches device_id=%" PRId32, unsigned(_instance), topic, _params.imu_id);

	} else {
		KAV_ERR("heater %u: no %s instances available", unsigned(_instance), topic);
	}

	return -ENOENT;
}

float Heater::take_temperature()
{
	if (_params.temp_src == TEMPERATURE_SOURCE_HYGRO) {
		sensor_hygrometer_s h;
		// A sample counts once: the copy marks it as read, so a sensor that stops gives NaN and
		// the heater is not switched on again.
		return _sensor_hygrometer_sub.updated() && _sensor_hygrometer_sub.copy(&h) ? h.temperature : NAN;
	}

	sensor_accel_s a;
	return _sensor_accel_sub.updated() && _sensor_accel_sub.copy(&a) ? a.temperature : NAN;
}

void Heater::Run()
{
	if (_should_exit) {
		// off, then disabled and closed by the destructor: the device sees both before it is closed
		ScheduleClear();
		switch_heater(HEATER_MODE_OFF);
		// The slot is emptied before the delete, so running() can't hand out a pointer to a dead
		// object. No member may be used after the delete, hence the return.
		uninstall(this);
		delete this;
		return;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	if (!_heater_initialized) {
		if (bind_sensor() != 0) {
			// Status is published even while unbound, so the heater can be seen waiting for its
			// sensor.
			ScheduleDelayed(kBindRetryUs);
			publish_status();
			return;
		}

		_heater_initialized = true;
	}

	battery_status_s battery;

	if (_battery_status_sub.update(&battery)) {
		_supply_voltage = battery.voltage_v;
		_heater_current = battery.current_a;
		_battery_status_last_update_time = hrt_absolute_time();
	}

	if (_heater_on) {
		// the end of the period's on-time
		switch_heater(HEATER_MODE_OFF);
		// The rest of the period: after 3000 us on, 7000 us off. At full power this is 0 and the
		// next control step follows at once.
		ScheduleDelayed(kControllerPeriodUs - uint32_t(_controller_time_on_usec));

	} else {
		const float temperature = take_temperature();

		if (isfinite(temperature)) {
			control(temperature);

		} else {
			ScheduleDelayed(kControllerPeriodUs);
		}
	}

	publish_status();
}

void Heater::control(float temperature)
{
	_temperature_last = temperature;
	const float delta = _params.temp - temperature;
	_proportional_value = delta * _params.temp_p;
	// The limit keeps the integral from winding up during a long warm-up; with the default IMAX of
	// 0.25 it adds at most a quarter of the period.
	_integrator_value = math::constrain(_integrator_value + delta * _params.temp_i, -_params.imax, _params.imax);

	const float period = float(kControllerPeriodUs);
	// The sum is a share of the period. With the default gains, an empty integrator and 0.5 degC
	// missing: 0.5 + 0.05 + 0.0125 = 0.5625, about 5625 us.
	float on_time = (_proportional_value + _params.temp_ff + _integrator_value) * period;
	// A sum that is not finite gives 0, so a bad gain keeps the heater off.
	on_time = isfinite(on_time) ? math::constrain(on_time, 0.f, period) : 0.f;

	if (_params.nom_v > 0.f) {
		const hrt_abstime now = hrt_absolute_time();
		const bool recent = _battery_status_last_update_time != 0
				    && now - _battery_status_last_update_time < kBatteryTimeoutUs;

		if (!recent) {
			on_time = 0.f;   // no supply voltage: the heater stays off

		} else if (isfinite(_supply_voltage) && _supply_voltage > _params.nom_v) {
			// A resistor's power grows with the square of the voltage, so the on-time shrinks by
			// the same square: 12 V nominal on 16 V gives 0.75 * 0.75 = 0.5625. A supply below
			// nominal is not made up for.
			const float ratio = _params.nom_v / _supply_voltage;
			_nominal_multiplier = ratio * ratio;
			on_time *= _nominal_multiplier;

		} else {
			_nominal_multiplier = 1.f;
		}
	}

	// Cut to whole microseconds; less than 1 us counts as off and waits a full period.
	_controller_time_on_usec = int(on_time);
	_temperature_target_met = fabsf(delta) < kTargetMetBand;

	if (_controller_time_on_usec >= 1) {
		switch_heater(HEATER_MODE_ON);
		ScheduleDelayed(uint32_t(_controller_time_on_usec));

	} else {
		ScheduleDelayed(kControllerPeriodUs);
	}
}

// Called at the end of each Run that does not exit, so a period with on-time gives two messages,
// one per phase.
void Heater::publish_status()
{
	heater_status_s s{};
	s.timestamp = hrt_absolute_time();
	s.device_id = _sensor_device_id;
	s.temperature_sensor = _temperature_last;
	s.temperature_target = _params.temp;
	s.controller_period_usec = kControllerPeriodUs;
	s.controller_time_on_usec = uint32_t(_controller_time_on_usec);
	s.proportional_value = _proportional_value;
	s.integrator_value = _integrator_value;
	s.feed_forward_value = _params.temp_ff;
	s.supply_voltage = _supply_voltage;
	s.heater_current = _heater_current;
	s.nominal_multiplier = _nominal_multiplier;
	s.heater_on = _heater_on;
	s.temperature_target_met = _temperature_target_met;
	s.mode = heater_status_s::MODE_KAVIO;
	s.temperature_source = uint8_t(_params.temp_src);
	_heater_status_pub.publish(s);
}

void Heater::print_status() const
{
	const unsigned n = _instance;
	KAV_INFO("instance %u: running", n);
	KAV_INFO("instance %u: Sensor ID is %" PRIu32, n, _sensor_device_id);
	KAV_INFO("instance %u: Sensor Temperature is %f", n, double(_temperature_last));
	KAV_INFO("instance %u: Set Temperature is %f", n, double(_params.temp));
}
