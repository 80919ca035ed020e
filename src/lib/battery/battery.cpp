/*
 * Turns voltage and current samples into a battery status with state of charge, remaining time,
 * warning and faults. A recursive least squares fit learns the open-circuit voltage and internal
 * resistance under load; the resistance undoes the voltage sag, and the resulting voltage-based
 * charge is blended with the counted charge. updateAndPublishBatteryStatus() first advances the
 * estimates, then collects them into a message and publishes it, so new samples have to be set
 * before it runs. A state of charge of -1 means unknown.
 */
#include "battery.h"

#include <kav_platform_common/log.h>

#include <float.h>
#include <math.h>
#include <stdio.h>

using matrix::Vector2f;

Battery::Battery(int index, ModuleParams *parent, int sample_interval_us, uint8_t source) :
	ModuleParams(parent),
	_index(index),
	_source(source)
{
	// A single digit is required by the name buffer below: "BAT1_I_OVERWRITE" is 16 characters and
	// fills its 17 bytes with the terminator.
	if (index < 1 || index > 9) {
		KAV_ERR("Battery index must be between 1 and 9 (inclusive). Received %d. Defaulting to 1.", index);
		_index = 1;
	}

	// Each alpha is dt / (dt + time constant), with 50 s for the current and 1 s for the voltages.
	// A 100 ms interval gives 0.1 / 1.1 = 0.091 for the voltage filters.
	const float dt = float(sample_interval_us) * 1e-6f;
	_current_average_filter_a.setAlpha(dt / (dt + 50.f));
	_ocv_filter_v.setAlpha(dt / (dt + 1.f));
	_cell_voltage_filter_v.setAlpha(dt / (dt + 1.f));

	char name[17];
	const struct {
		const char *suffix;
		param_t *handle;
	} own[] {
		{"V_EMPTY", &_param_handles.v_empty}, {"V_CHARGED", &_param_handles.v_charged},
		{"N_CELLS", &_param_handles.n_cells}, {"CAPACITY", &_param_handles.capacity},
		{"R_INTERNAL", &_param_handles.r_internal}, {"SOURCE", &_param_handles.source},
		{"I_OVERWRITE", &_param_handles.i_overwrite},
	};

	for (const auto &p : own) {
		snprintf(name, sizeof(name), "BAT%d_%s", _index, p.suffix);
		*p.handle = param_find(name);

		if (p.handle == &_param_handles.v_empty && *p.handle == PARAM_INVALID) {
			KAV_ERR("Could not find parameter with name %s", name);
		}
	}

	_param_handles.low_thr = param_find("BAT_LOW_THR");
	_param_handles.crit_thr = param_find("BAT_CRIT_THR");
	_param_handles.emergen_thr = param_find("BAT_EMERGEN_THR");
	_param_handles.bat_avrg_current = param_find("BAT_AVRG_CURRENT");

	// Has to follow the lookups, because it reads the values through these handles.
	updateParams();
}

// The state is the pack's open-circuit voltage and the pack's resistance, hence the factor n on
// the per-cell default. With zero off-diagonal terms the norm is the root of the two squared
// diagonal entries.
void Battery::initialiseEstimator(float ocv)
{
	const float n = float(_params.n_cells);
	_RLS_est = Vector2f{ocv, n * R_DEFAULT};
	_estimation_covariance.setZero();
	_estimation_covariance(0, 0) = n * OCV_COVARIANCE;
	_estimation_covariance(1, 1) = n * R_COVARIANCE;
	_estimation_covariance_norm = sqrtf(powf(n * OCV_COVARIANCE, 2.f) + powf(n * R_COVARIANCE, 2.f));
	_internal_resistance_initialized = true;
}

void Battery::updateParams()
{
	// Before the first read _params.n_cells holds no parameter value, so 0 stands in and any
	// positive cell count starts the estimator.
	const int32_t cells_before = _first_parameter_update ? 0 : _params.n_cells;

	param_get(_param_handles.v_empty, &_params.v_empty);
	param_get(_param_handles.v_charged, &_params.v_charged);
	param_get(_param_handles.n_cells, &_params.n_cells);
	param_get(_param_handles.capacity, &_params.capacity);
	param_get(_param_handles.r_internal, &_params.r_internal);
	param_get(_param_handles.low_thr, &_params.low_thr);
	param_get(_param_handles.crit_thr, &_params.crit_thr);
	param_get(_param_handles.emergen_thr, &_params.emergen_thr);
	param_get(_param_handles.source, &_params.source);
	param_get(_param_handles.bat_avrg_current, &_params.bat_avrg_current);
	param_get(_param_handles.i_overwrite, &_params.i_overwrite);
	// A capacity of 0 or less switches off charge counting in the state of charge and the
	// remaining time.
	_capacity_mah = fmaxf(_params.capacity, 0.f);

	// Other parameter changes leave the learned resistance alone; a new cell count invalidates it,
	// since the state is for the whole pack.
	if ((_params.n_cells != cells_before || !_internal_resistance_initialized) && _params.n_cells > 0) {
		initialiseEstimator(float(_params.n_cells) * OCV_DEFAULT);
	}

	ModuleParams::updateParams();
	_first_parameter_update = false;
}

void Battery::updateCurrent(float current_a)
{
	// The configured current replaces the measured one only while disarmed, and only if it is
	// positive.
	if (!_armed && _params.i_overwrite > FLT_EPSILON) {
		current_a = _params.i_overwrite;
	}

	_current_a = current_a;
	_current_valid = true;
}

void Battery::updateDt(hrt_abstime timestamp)
{
	// A backward timestamp keeps the previous _dt, and a long gap counts as at most 2 s, which
	// bounds the charge added in one step.
	if (_last_timestamp != 0 && timestamp >= _last_timestamp) {
		_dt = fminf(float(timestamp - _last_timestamp) * 1e-6f, 2.f);
	}

	_last_timestamp = timestamp;
}

// The order matters: the time step feeds the charge counter, and the counted and voltage-based
// charges feed the estimate that the warning is judged on. The vehicle status is read last, so a
// change of arming takes effect from the next sample on.
void Battery::updateBatteryStatus(hrt_abstime timestamp)
{
	updateDt(timestamp);

	if (_voltage_v < LITHIUM_BATTERY_RECOGNITION_VOLTAGE) {
		_connected = false;
	}

	if (!_connected || _last_unconnected_timestamp == 0) {
		_last_unconnected_timestamp = timestamp;
	}

	// Needs more than 2 s of unbroken connection: last unconnected at 10 s, the battery counts as
	// initialized after 12 s.
	_battery_initialized = _connected && timestamp > _last_unconnected_timestamp + 2000000;

	// Until then every pass restarts the estimator and filters from the present sample, so plug-in
	// transients leave no trace in them.
	if (_connected && !_battery_initialized && _internal_resistance_initialized && _params.n_cells > 0) {
		resetInternalResistanceEstimation(_voltage_v, _current_valid ? _current_a : 0.f);
	}

	sumDischarged(_current_a);
	_state_of_charge_volt_based = calculateStateOfChargeVoltageBased(_voltage_v, _current_valid ? _current_a : 0.f);

	if (!_external_state_of_charge) {
		estimateStateOfCharge();
	}

	computeScale();

	// no warning from an unknown state of charge (no cells, or charged not above empty)
	if (_connected && _battery_initialized && _state_of_charge >= 0.f) {
		_warning = determineWarning(_state_of_charge);
	}

	vehicle_status_s status;

	if (_vehicle_status_sub.update(&status)) {
		_armed = status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
		_vehicle_status_is_fw = status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	}
}

void Battery::resetInternalResistanceEstimation(float voltage_v, float current_a)
{
	const float n = float(_params.n_cells);
	initialiseEstimator(voltage_v);
	_internal_resistance_estimate = R_DEFAULT;
	// Seeds the filter with the sag already added back, so it does not have to climb from the
	// loaded voltage.
	_ocv_filter_v.reset(voltage_v + n * R_DEFAULT * current_a);
	const float r = _params.r_internal >= 0.f ? _params.r_internal : R_DEFAULT;
	_cell_voltage_filter_v.reset(voltage_v / n + r * current_a);
}

void Battery::sumDischarged(float current_a)
{
	// Cleared first so that a skipped step does not subtract the previous increment again in
	// estimateStateOfCharge().
	_discharged_mah_loop = 0.f;

	if (_dt > FLT_EPSILON && _current_valid) {
		// Ampere seconds to mAh: 10 A for 0.36 s is 1 mAh.
		_discharged_mah_loop = current_a * 1000.f * _dt / 3600.f;
		_discharged_mah += _discharged_mah_loop;
	}
}

float Battery::socOfCellVoltage(float cell_voltage) const
{
	if (_params.v_empty >= cell_voltage) {
		return 0.f;
	}

	if (cell_voltage > _params.v_charged) {
		return 1.f;
	}

	// Reached only with v_empty < cell_voltage <= v_charged, so the divisor is positive. With
	// limits of 3.6 and 4.0 V, a cell at 3.7 V gives 0.25.
	return (cell_voltage - _params.v_empty) / (_params.v_charged - _params.v_empty);
}

float Battery::calculateStateOfChargeVoltageBased(float voltage_v, float current_a)
{
	// no cells, or a charged voltage that is not above the empty one: no voltage-based estimate
	if (_params.n_cells <= 0 || !(_params.v_charged > _params.v_empty)) {
		return -1.f;
	}

	float cell_voltage = voltage_v / float(_params.n_cells);

	// Without a discharge current there is no sag to learn from or to undo. Under load, 3.8 V per
	// cell at 20 A and 0.005 ohm becomes 3.9 V.
	if (current_a > FLT_EPSILON) {
		updateInternalResistanceEstimation(voltage_v, current_a);
		// A configured resistance of 0 or more overrides the estimate, which is still updated for
		// the status.
		const float r = _params.r_internal >= 0.f ? _params.r_internal : _internal_resistance_estimate;
		cell_voltage += r * current_a;
	}

	_cell_voltage_filter_v.update(cell_voltage);
	return socOfCellVoltage(_cell_voltage_filter_v.getState());
}

void Battery::updateInternalResistanceEstimation(float voltage_v, float current_a)
{
	// The model is voltage = ocv - current * resistance, linear in the state with the regressor
	// (1, -current).
	const Vector2f x{1.f, -current_a};
	_voltage_prediction = _RLS_est(0) - current_a * _RLS_est(1);
	_prediction_error = voltage_v - _voltage_prediction;

	const Vector2f px = _estimation_covariance * x;
	const float denominator = LAMBDA + x.dot(px);
	const Vector2f gain = px / denominator;
	const Vector2f theta = _RLS_est + gain * _prediction_error;

	matrix::SquareMatrix<float, 2> p_new;

	for (int r = 0; r < 2; r++) {
		for (int c = 0; c < 2; c++) {
			// The bracket is column c of x transposed times the covariance. Dividing by LAMBDA
			// afterwards is the forgetting step of the least squares update.
			const float gxp = gain(r) * (x(0) * _estimation_covariance(0, c) + x(1) * _estimation_covariance(1, c));
			p_new(r, c) = (_estimation_covariance(r, c) - gxp) / LAMBDA;
		}
	}

	const float norm = sqrtf(p_new(0, 0) * p_new(0, 0) + 2.f * p_new(0, 1) * p_new(0, 1) + p_new(1, 1) * p_new(1, 1));

	// An update is accepted only if it shrinks the covariance norm. Otherwise the resistance and
	// covariance stay, and the open-circuit voltage is set to explain this sample exactly.
	if (_estimation_covariance_norm > norm) {
		_estimation_covariance = p_new;
		_RLS_est = theta;
		_estimation_covariance_norm = norm;
		_internal_resistance_estimate = fmaxf(theta(1) / float(_params.n_cells), 0.f);

	} else {
		_RLS_est(0) = voltage_v + _RLS_est(1) * current_a;
	}

	_ocv_filter_v.update(voltage_v + float(_params.n_cells) * _internal_resistance_estimate * current_a);
}

void Battery::estimateStateOfCharge()
{
	if (_state_of_charge_volt_based < 0.f) {
		_state_of_charge = -1.f;

	} else if (_capacity_mah > 0.f && _battery_initialized) {
		// The voltage gets more weight as the battery empties, from 0 at full to 0.03 at empty. At
		// a voltage-based 0.5, w is 0.015; a previous 0.6 with 1 of 1000 mAh drawn becomes 0.591 +
		// 0.0075 - 0.001 = 0.5975.
		const float w = 0.03f * (1.f - _state_of_charge_volt_based);
		float soc = (1.f - w) * _state_of_charge + w * _state_of_charge_volt_based - _discharged_mah_loop / _capacity_mah;
		// The counted charge caps the result: after 2000 of 5000 mAh it cannot exceed 0.6,
		// whatever the voltage says.
		soc = fminf(fmaxf(soc, 0.f), fmaxf(1.f - _discharged_mah / _capacity_mah, 0.f));
		_state_of_charge = soc;

	} else {
		_state_of_charge = _state_of_charge_volt_based;
	}
}

uint8_t Battery::determineWarning(float state_of_charge) const
{
	// Tested from the most severe down, which relies on emergen_thr <= crit_thr <= low_thr. A
	// charge equal to a threshold does not trigger it.
	if (state_of_charge < _params.emergen_thr) {
		return battery_status_s::WARNING_EMERGENCY;
	}

	if (state_of_charge < _params.crit_thr) {
		return battery_status_s::WARNING_CRITICAL;
	}

	if (state_of_charge < _params.low_thr) {
		return battery_status_s::WARNING_LOW;
	}

	return battery_status_s::WARNING_NONE;
}

uint16_t Battery::determineFaults() const
{
	uint16_t faults = 0;

	if (_params.n_cells > 0 && _voltage_v > float(_params.n_cells) * _params.v_charged * 1.05f) {
		// The FAULT_ constants are bit positions, not masks.
		faults |= uint16_t(1u << battery_status_s::FAULT_SPIKES);
	}

	if (isfinite(_temperature_c) && _temperature_c > BAT_TEMP_MAX) {
		faults |= uint16_t(1u << battery_status_s::FAULT_OVER_TEMPERATURE);
	}

	return faults;
}

void Battery::computeScale()
{
	// A cell filtered to 3.5 V against 4.2 V charged gives 1.2. A zero voltage makes the quotient
	// non-finite and falls back to 1.
	const float scale = _params.v_charged / _cell_voltage_filter_v.getState();
	_scale = isfinite(scale) ? fminf(fmaxf(scale, 1.f), 1.3f) : 1.f;
}

float Battery::computeRemainingTime(float current_a)
{
	flight_phase_estimation_s phase;

	if (_flight_phase_estimation_sub.update(&phase)) {
		_flight_phase = phase;
	}

	const float average = _current_average_filter_a.getState();

	// Restarts from the configured average when the filter holds nothing usable, and on the switch
	// to fixed wing, where the earlier average no longer applies.
	if (!isfinite(average) || average < FLT_EPSILON || (_vehicle_status_is_fw && !_vehicle_status_was_fw)) {
		_current_average_filter_a.reset(_params.bat_avrg_current);
	}

	_vehicle_status_was_fw = _vehicle_status_is_fw;

	// In fixed-wing flight only level phases reported within the last 2 s count, which keeps climb
	// and descent currents out of the average.
	const bool level = !_vehicle_status_is_fw
			   || (_flight_phase.flight_phase == flight_phase_estimation_s::FLIGHT_PHASE_LEVEL
			       && hrt_absolute_time() < _flight_phase.timestamp + 2000000);

	if (_armed && _current_valid && isfinite(current_a) && level) {
		_current_average_filter_a.setAlpha(_dt / (_dt + 50.f));
		_current_average_filter_a.update(fmaxf(current_a, 0.f));
	}

	// an unknown state of charge (-1) has no remaining time, not a negative one
	if (_capacity_mah > 0.f && _state_of_charge >= 0.f) {
		// 5000 mAh at a charge of 0.5 and 10 A average gives 2500 / 10000 h, or 900 s. The lower
		// bound avoids a division by zero.
		return _capacity_mah * _state_of_charge / fmaxf(_current_average_filter_a.getState() * 1000.f, FLT_EPSILON) * 3600.f;
	}

	return NAN;
}

// Not a pure getter: the remaining time advances the current filter, so an extra call per sample
// would weigh that sample twice.
battery_status_s Battery::getBatteryStatus()
{
	battery_status_s status{};
	const float n = float(_params.n_cells);
	status.voltage_v = _voltage_v;
	status.current_a = _current_valid ? _current_a : -1.f;
	// Comes before the average is read, so that the message carries the average this remaining
	// time is based on.
	status.time_remaining_s = computeRemainingTime(_current_a);
	status.current_average_a = _current_average_filter_a.getState();
	status.discharged_mah = _discharged_mah;
	status.remaining = _state_of_charge;
	status.scale = _scale;
	status.temperature = _temperature_c;
	status.cell_count = uint8_t(_params.n_cells > 0 ? (_params.n_cells > 255 ? 255 : _params.n_cells) : 0);
	status.connected = _connected;
	status.source = _source;
	status.priority = _priority;
	// a capacity beyond the field's range is reported as its largest value
	status.capacity = uint16_t(_capacity_mah > 65535.f ? 65535.f : _capacity_mah);
	status.id = uint8_t(_index);
	status.warning = _warning;
	status.faults = determineFaults();
	status.internal_resistance_estimate = _internal_resistance_estimate;
	status.remaining_capacity_wh = NAN;
	status.nominal_voltage = NAN;
	// The estimate is per cell, so n scales it to the pack before the sag is added back.
	status.ocv_estimate = _voltage_v + _internal_resistance_estimate * n * (_current_valid ? _current_a : 0.f);
	status.ocv_estimate_filtered = _ocv_filter_v.getState();
	status.volt_based_soc_estimate = _params.n_cells > 0 ? socOfCellVoltage(_ocv_filter_v.getState() / n) : -1.f;
	status.voltage_prediction = _voltage_prediction;
	status.prediction_error = _prediction_error;
	status.estimation_covariance_norm = _estimation_covariance_norm;
	status.timestamp = hrt_absolute_time();
	return status;
}

void Battery::publishBatteryStatus(const battery_status_s &status)
{
	// Only the instance whose source matches the parameter publishes; the estimates run on
	// regardless.
	if (_params.source == int32_t(_source)) {
		_battery_status_pub.publish(status);
	}
}

void Battery::updateAndPublishBatteryStatus(hrt_abstime timestamp)
{
	updateBatteryStatus(timestamp);
	publishBatteryStatus(getBatteryStatus());
}
