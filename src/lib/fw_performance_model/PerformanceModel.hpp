#pragma once

// Airframe performance for the fixed-wing longitudinal control: trim, minimum and maximum airspeed,
// trim throttle, climb and sink rates, corrected for weight, load factor, flaps and air density.

#include <lib/parameters/module_params.h>

class PerformanceModel : public ModuleParams
{
public:
	explicit PerformanceModel(ModuleParams *parent) : ModuleParams(parent) {}
	~PerformanceModel() override = default;

	static constexpr float kAirDensitySeaLevelStandardAtmos = 1.225f;   // kg/m^3
	static constexpr float kAirDensityMin = 0.3639f;                    // kg/m^3
	static constexpr float kThrottleScaleMax = 1.8347505f;              // sqrt(1.225 / 0.3639)

	void updateParameters() { updateParams(); }

	float getWeightRatio() const;
	float getCalibratedTrimAirspeed() const;
	float getMinimumCalibratedAirspeed(float load_factor, float flaps_setpoint) const;
	float getMaximumCalibratedAirspeed() const;
	float getTrimThrottleForCalibratedAirspeed(float calibrated_airspeed_sp) const;
	float getTrimThrottle(float throttle_min, float throttle_max, float airspeed_sp, float air_density) const;
	float getMaximumClimbRate(float air_density) const;
	float getMinimumSinkRate(float air_density) const;

	static float sanitiseAirDensity(float air_density);
	static float getAirDensityThrottleScale(float air_density);

	// False when a check fails; each failure is sent as an error event. Changes nothing.
	bool runSanityChecks() const;

private:
	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::FW_AIRSPD_MAX>) _param_fw_airspd_max,
		(ParamFloat<kav::params::FW_AIRSPD_MIN>) _param_fw_airspd_min,
		(ParamFloat<kav::params::FW_AIRSPD_TRIM>) _param_fw_airspd_trim,
		(ParamFloat<kav::params::FW_AIRSPD_STALL>) _param_fw_airspd_stall,
		(ParamFloat<kav::params::FW_T_CLMB_MAX>) _param_fw_t_clmb_max,
		(ParamFloat<kav::params::FW_T_SINK_MIN>) _param_fw_t_sink_min,
		(ParamFloat<kav::params::WEIGHT_BASE>) _param_weight_base,
		(ParamFloat<kav::params::WEIGHT_GROSS>) _param_weight_gross,
		(ParamFloat<kav::params::FW_SERVICE_CEIL>) _param_service_ceiling,
		(ParamFloat<kav::params::FW_THR_TRIM>) _param_fw_thr_trim,
		(ParamFloat<kav::params::FW_THR_MAX>) _param_fw_thr_max,
		(ParamFloat<kav::params::FW_THR_MIN>) _param_fw_thr_min,
		(ParamFloat<kav::params::FW_THR_ASPD_MIN>) _param_fw_thr_aspd_min,
		(ParamFloat<kav::params::FW_THR_ASPD_MAX>) _param_fw_thr_aspd_max,
		(ParamFloat<kav::params::FW_AIRSPD_FLP_SC>) _param_fw_airspd_flp_sc
	)
};
