#pragma once
// A battery measured by the board's analog power-module inputs (voltage divider, current sense).

#include <lib/battery/battery.h>

class AnalogBattery : public Battery
{
public:
	static constexpr int V_CHANNEL_DISABLED = -2;

	AnalogBattery(int index, ModuleParams *parent, int sample_interval_us, uint8_t source, uint8_t priority);

	void updateParams() override;

	// true when the battery's active-low power-valid input reads low
	bool is_valid() const;
	int get_voltage_channel() const;
	int get_current_channel() const;

	// Raw values in ADC volts.
	void updateBatteryStatusADC(hrt_abstime timestamp, float voltage_raw, float current_raw);

private:
	struct {
		param_t v_offs_cur, v_div, a_per_v, v_channel, v_filt, i_filt;
	} _analog_param_handles{};

	struct {
		float v_offs_cur, v_div, a_per_v;
		int32_t v_channel;
		float v_filt, i_filt;
	} _analog_params{};

	hrt_abstime _last_timestamp{0};
	AlphaFilter<float> _voltage_filter;
	AlphaFilter<float> _current_filter;
	bool _voltage_filter_seeded{false};
	bool _current_filter_seeded{false};
};
