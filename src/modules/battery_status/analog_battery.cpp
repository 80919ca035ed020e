/*
 * Turns the ADC volts of one power module into battery voltage, current and a connected flag, and
 * publishes them through the Battery base class. updateParams() loads the scaling, channel and
 * filter settings that the channel getters and updateBatteryStatusADC() use. The filters and the
 * last timestamp carry over between samples.
 */
#include "analog_battery.h"

#include <chip/stm32_gpio.h>

#include <float.h>
#include <math.h>
#include <stdio.h>

namespace
{
constexpr int kDefaultVoltageChannel[2] {14, 13};
constexpr int kDefaultCurrentChannel[2] {15, 4};
// The pull-up makes an open input read high, which is_valid() takes as no battery.
constexpr uint32_t kPowerValid[2] {GPIO_INPUT | GPIO_PULLUP | GPIO_PORTB | GPIO_PIN5,
				   GPIO_INPUT | GPIO_PULLUP | GPIO_PORTB | GPIO_PIN7};
} // namespace

AnalogBattery::AnalogBattery(int index, ModuleParams *parent, int sample_interval_us, uint8_t source,
			     uint8_t priority) :
	Battery(index, parent, sample_interval_us, source)
{
	setPriority(priority);
	char name[17];
	// One offset shared by all batteries, hence no index in its name; the others become names such
	// as BAT1_V_DIV.
	_analog_param_handles.v_offs_cur = param_find("BAT_V_OFFS_CURR");
	const struct {
		const char *suffix;
		param_t *handle;
	} own[] {
		{"V_DIV", &_analog_param_handles.v_div}, {"A_PER_V", &_analog_param_handles.a_per_v},
		{"V_CHANNEL", &_analog_param_handles.v_channel}, {"V_FILT", &_analog_param_handles.v_filt},
		{"I_FILT", &_analog_param_handles.i_filt},
	};

	for (const auto &p : own) {
		snprintf(name, sizeof(name), "BAT%d_%s", _index, p.suffix);
		*p.handle = param_find(name);
	}

	if (_index <= 2) {
		stm32_configgpio(kPowerValid[_index - 1]);
	}

	updateParams();
}

void AnalogBattery::updateParams()
{
	const float v_filt_before = _analog_params.v_filt;
	const float i_filt_before = _analog_params.i_filt;
	param_get(_analog_param_handles.v_offs_cur, &_analog_params.v_offs_cur);
	param_get(_analog_param_handles.v_div, &_analog_params.v_div);
	param_get(_analog_param_handles.a_per_v, &_analog_params.a_per_v);
	param_get(_analog_param_handles.v_channel, &_analog_params.v_channel);
	param_get(_analog_param_handles.v_filt, &_analog_params.v_filt);
	param_get(_analog_param_handles.i_filt, &_analog_params.i_filt);

	// a new time constant re-seeds the filter from the next sample; other changes keep its state
	if (_analog_params.v_filt != v_filt_before) {
		_voltage_filter_seeded = false;
	}

	if (_analog_params.i_filt != i_filt_before) {
		_current_filter_seeded = false;
	}

	Battery::updateParams();
}

bool AnalogBattery::is_valid() const
{
	// The index test comes first because the pin table has two entries; indices start at 1.
	return _index <= 2 && !stm32_gpioread(kPowerValid[_index - 1]);
}

int AnalogBattery::get_voltage_channel() const
{
	// Has to precede the test for negative values, which would turn -2 into the default channel.
	// The -1 returned here matches no input, as adc_poll() skips negative channel ids.
	if (_analog_params.v_channel == V_CHANNEL_DISABLED) {
		return -1;
	}

	if (_analog_params.v_channel < 0) {
		return _index <= 2 ? kDefaultVoltageChannel[_index - 1] : -1;
	}

	return _analog_params.v_channel;
}

int AnalogBattery::get_current_channel() const
{
	return _index <= 2 ? kDefaultCurrentChannel[_index - 1] : -1;
}

namespace
{
float Filtered(AlphaFilter<float> &filter, bool &seeded, float time_constant, float value, float dt)
{
	// Starting at the first sample avoids a climb from 0 V, which would look like an empty
	// battery.
	if (!seeded) {
		filter.reset(value);
		seeded = true;
		return value;
	}

	// With 10 ms between samples and a time constant of 1 s, alpha is 0.01 / 1.01, about 0.0099. A
	// dt of 0 gives alpha 0.
	filter.setAlpha(dt / (dt + time_constant));
	return filter.update(value);
}
} // namespace

void AnalogBattery::updateBatteryStatusADC(hrt_abstime timestamp, float voltage_raw, float current_raw)
{
	float voltage = voltage_raw * _analog_params.v_div;
	float current = (current_raw - _analog_params.v_offs_cur) * _analog_params.a_per_v;
	// Judged on the unfiltered voltage, so unplugging shows at once despite a slow filter. With a
	// divider of 12.02, 0.45 V at the pin is 5.41 V and does not count as connected.
	const bool connected = voltage > 5.6f && is_valid();

	if (_analog_params.v_filt > FLT_EPSILON || _analog_params.i_filt > FLT_EPSILON) {
		// The comparison also guards the unsigned subtraction, which would wrap to a huge dt if
		// time stood still or went back.
		const float dt = _last_timestamp != 0 && timestamp > _last_timestamp ? float(timestamp - _last_timestamp) * 1e-6f : 0.f;
		_last_timestamp = timestamp;

		if (_analog_params.v_filt > FLT_EPSILON) {
			voltage = Filtered(_voltage_filter, _voltage_filter_seeded, _analog_params.v_filt, fmaxf(voltage, 0.f), dt);
		}

		if (_analog_params.i_filt > FLT_EPSILON) {
			// Readings below the offset give a negative current; the filter is fed 0 instead,
			// while an unfiltered current keeps its sign.
			current = Filtered(_current_filter, _current_filter_seeded, _analog_params.i_filt, fmaxf(current, 0.f), dt);
		}
	}

	setConnected(connected);
	updateVoltage(voltage);
	updateCurrent(current);
	updateAndPublishBatteryStatus(timestamp);
}
