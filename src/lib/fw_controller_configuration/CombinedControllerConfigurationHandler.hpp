#pragma once

// Collects the limits the fixed-wing modes set during one cycle and publishes the two controller
// configurations when they change, and at least once a second. A value no mode set is published as NaN.

#include <drivers/drv_hrt.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/lateral_control_configuration.h>
#include <vidi/topics/longitudinal_control_configuration.h>

#include <math.h>

class CombinedControllerConfigurationHandler
{
public:
	CombinedControllerConfigurationHandler();

	void setPitchMin(float value) { _longitudinal_configuration_current_cycle.pitch_min = value; }
	void setPitchMax(float value) { _longitudinal_configuration_current_cycle.pitch_max = value; }
	void setThrottleMin(float value) { _longitudinal_configuration_current_cycle.throttle_min = value; }
	void setThrottleMax(float value) { _longitudinal_configuration_current_cycle.throttle_max = value; }
	void setClimbRateTarget(float value) { _longitudinal_configuration_current_cycle.climb_rate_target = value; }
	void setSinkRateTarget(float value) { _longitudinal_configuration_current_cycle.sink_rate_target = value; }
	void setSpeedWeight(float value) { _longitudinal_configuration_current_cycle.speed_weight = value; }
	void setEnforceLowHeightCondition(bool value) { _longitudinal_configuration_current_cycle.enforce_low_height_condition = value; }
	void setDisableUnderspeedProtection(bool value) { _longitudinal_configuration_current_cycle.disable_underspeed_protection = value; }
	void setLateralAccelMax(float value) { _lateral_configuration_current_cycle.lateral_accel_max = value; }

	// Once per mode-manager cycle, after the mode has set its values.
	void update(hrt_abstime now);

	// The next update publishes both configurations.
	void resetLastPublishTime()
	{
		_time_last_longitudinal_publish = 0;
		_time_last_lateral_publish = 0;
	}

	// Equal when both are NaN or both finite within the float epsilon.
	static bool floatValueChanged(float new_value, float current_value);

private:
	static constexpr hrt_abstime kMaxPublishInterval = 1000000;

	void resetCurrentCycle();

	bool _lateral_updated{false};
	bool _longitudinal_updated{false};
	hrt_abstime _time_last_longitudinal_publish{0};
	hrt_abstime _time_last_lateral_publish{0};
	vIDI::PublicationData<lateral_control_configuration_s> _lateral_publisher{ORB_ID(lateral_control_configuration)};
	vIDI::PublicationData<longitudinal_control_configuration_s> _longitudinal_publisher{ORB_ID(longitudinal_control_configuration)};
	lateral_control_configuration_s _lateral_configuration_current_cycle{};
	longitudinal_control_configuration_s _longitudinal_configuration_current_cycle{};
};
