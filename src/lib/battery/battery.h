/*
 * Readings come in through small setters, and updateBatteryStatus then works out the estimates
 * from the stored values for the given timestamp. getBatteryStatus hands over the result and
 * updateAndPublishBatteryStatus can publish it, so an owner sets voltage and current first and
 * updates afterwards, as the tests do in a loop. The methods share plain members without a lock,
 * which is why the calls have to stay on one thread.
 */
#pragma once
// The state model of one battery: discharged charge, open-circuit voltage and internal resistance
// (recursive least squares), blended state of charge, warnings, faults, thrust scale and remaining
// time, published on its own battery_status instance. Runs on its owner's thread.

#include <drivers/drv_hrt.h>
#include <lib/mathlib/math/filter/AlphaFilter.hpp>
#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <matrix/math.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/flight_phase_estimation.h>
#include <vidi/topics/vehicle_status.h>

class Battery : public ModuleParams
{
public:
	Battery(int index, ModuleParams *parent, int sample_interval_us, uint8_t source);
	~Battery() override = default;

	void updateParams() override;

	void updateVoltage(float voltage_v) { _voltage_v = voltage_v; }
	void updateCurrent(float current_a);
	// The last value stays in _current_a, so it means nothing unless _current_valid is checked
	// too. The tests expect a battery without a current to report -1 A and to count no charge.
	void clearCurrent() { _current_valid = false; }
	void updateTemperature(float temperature_c) { _temperature_c = temperature_c; }
	void setConnected(bool connected) { _connected = connected; }
	void setPriority(uint8_t priority) { _priority = priority; }
	// Besides storing the value, this marks it as supplied from outside; no inline setter lowers
	// that flag again.
	void setStateOfCharge(float soc)
	{
		_state_of_charge = soc;
		_external_state_of_charge = true;
	}

	void updateBatteryStatus(hrt_abstime timestamp);
	battery_status_s getBatteryStatus();
	void publishBatteryStatus(const battery_status_s &status);
	void updateAndPublishBatteryStatus(hrt_abstime timestamp);

	float stateOfCharge() const { return _state_of_charge; }
	float internalResistanceEstimate() const { return _internal_resistance_estimate; }

protected:
	static constexpr float LITHIUM_BATTERY_RECOGNITION_VOLTAGE = 2.1f;
	static constexpr float LAMBDA = 0.95f;
	static constexpr float R_DEFAULT = 0.005f;
	static constexpr float OCV_DEFAULT = 4.2f;
	static constexpr float R_COVARIANCE = 0.1f;
	static constexpr float OCV_COVARIANCE = 1.5f;
	static constexpr float BAT_TEMP_MAX = 100.f;

	struct {
		param_t v_empty, v_charged, n_cells, capacity, r_internal, low_thr, crit_thr, emergen_thr, source,
			bat_avrg_current, i_overwrite;
	} _param_handles{};

	// Holds the values for the handles above under the same names. The cell count and the source
	// are int32_t because a parameter read writes the parameter's own type through the pointer.
	struct {
		float v_empty, v_charged;
		int32_t n_cells;
		float capacity, r_internal, low_thr, crit_thr, emergen_thr;
		int32_t source;
		float bat_avrg_current, i_overwrite;
	} _params{};

	int _index{1};

private:
	void updateDt(hrt_abstime timestamp);
	void sumDischarged(float current_a);
	float calculateStateOfChargeVoltageBased(float voltage_v, float current_a);
	void updateInternalResistanceEstimation(float voltage_v, float current_a);
	void resetInternalResistanceEstimation(float voltage_v, float current_a);
	void estimateStateOfCharge();
	uint8_t determineWarning(float state_of_charge) const;
	uint16_t determineFaults() const;
	void computeScale();
	float computeRemainingTime(float current_a);
	// With 3.6 V empty and 4.05 V charged, the tests expect 3.825 V to give (3.825 - 3.6) / 0.45 =
	// 0.5, limited to 0 at 3.5 V and to 1 at 4.1 V.
	float socOfCellVoltage(float cell_voltage) const;
	void initialiseEstimator(float ocv);

	bool _first_parameter_update{true};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _flight_phase_estimation_sub{ORB_ID(flight_phase_estimation)};
	flight_phase_estimation_s _flight_phase{};
	vIDI::PublicationMulti<battery_status_s> _battery_status_pub{ORB_ID(battery_status)};

	bool _external_state_of_charge{false};
	bool _connected{false};
	uint8_t _source{0};
	uint8_t _priority{0};
	bool _battery_initialized{false};
	float _voltage_v{0.f};
	AlphaFilter<float> _ocv_filter_v;
	AlphaFilter<float> _cell_voltage_filter_v;
	float _current_a{0.f};
	bool _current_valid{false};   // a measured current exists (any value, -1 A too)
	AlphaFilter<float> _current_average_filter_a;
	float _temperature_c{NAN};
	float _discharged_mah{0.f};
	float _discharged_mah_loop{0.f};
	float _state_of_charge_volt_based{-1.f};
	// -1 stands for unknown. The tests expect it when the charged voltage is not above the empty
	// one, together with no warning and a NAN remaining time.
	float _state_of_charge{-1.f};
	float _scale{1.f};
	uint8_t _warning{battery_status_s::WARNING_NONE};
	// In seconds, with long gaps cut short: the tests expect a 3.6 s step at -1 A to count as 2 s,
	// about -0.556 mAh.
	float _dt{0.f};
	float _capacity_mah{0.f};
	hrt_abstime _last_timestamp{0};
	bool _armed{false};
	bool _vehicle_status_is_fw{false};
	bool _vehicle_status_was_fw{false};
	hrt_abstime _last_unconnected_timestamp{0};

	// Open-circuit voltage and resistance are fitted together, hence two elements and a 2 by 2
	// covariance. They can be told apart only while the current varies, as it does in the test's
	// script.
	matrix::Vector2f _RLS_est{};
	matrix::SquareMatrix<float, 2> _estimation_covariance{};
	bool _internal_resistance_initialized{false};
	float _estimation_covariance_norm{0.f};
	float _internal_resistance_estimate{R_DEFAULT};
	float _voltage_prediction{0.f};
	float _prediction_error{0.f};
};
