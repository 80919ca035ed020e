#pragma once
// One-state Kalman filter of the hover thrust: the measured vertical acceleration against the one the
// produced thrust predicts, with an adaptive measurement noise and an innovation gate.

class ZeroOrderHoverThrustEkf
{
public:
	ZeroOrderHoverThrustEkf() = default;
	~ZeroOrderHoverThrustEkf() = default;

	void predict(float dt);
	// acc_z: measured vertical acceleration, up positive; thrust: produced vertical thrust, up positive
	void fuseAccZ(float acc_z, float thrust);

	void setHoverThrust(float hover_thrust) { _hover_thr = hover_thrust; }
	void setHoverThrustStdDev(float hover_thrust_noise) { _state_var = hover_thrust_noise * hover_thrust_noise; }
	void setProcessNoiseStdDev(float process_noise) { _process_var = process_noise * process_noise; }
	void setAccelNoiseVar(float var) { _acc_var = var; }
	void setMeasurementNoiseScale(float scale) { _acc_var_scale = scale; }
	void setAccelInnovGate(float gate_size) { _gate_size = gate_size; }
	void setMinHoverThrust(float hover_thrust_min) { _hover_thr_min = hover_thrust_min; }
	void setMaxHoverThrust(float hover_thrust_max) { _hover_thr_max = hover_thrust_max; }

	float getHoverThrustEstimate() const { return _hover_thr; }
	float getHoverThrustEstimateVar() const { return _state_var; }
	float getInnovation() const { return _innov; }
	float getInnovationVar() const { return _innov_var; }
	float getInnovationTestRatio() const { return _innov_test_ratio; }
	float getAccelNoiseVar() const { return _acc_var; }
	float getSignedInnovTestRatioLpf() const { return _signed_innov_test_ratio_lpf; }

private:
	static constexpr float kGravity = 9.80665f;
	static constexpr float _lpf_time_constant = 1.f;
	static constexpr float _noise_learning_time_constant = 2.f;

	float _hover_thr{0.5f};
	float _hover_thr_min{0.1f};
	float _hover_thr_max{0.9f};
	float _gate_size{3.f};
	float _state_var{0.01f};
	float _process_var{12.5e-6f};
	float _acc_var{5.f};
	float _acc_var_scale{1.f};
	float _dt{0.02f};

	float _innov{0.f};
	float _innov_var{0.f};
	float _innov_test_ratio{0.f};
	float _residual_lpf{0.f};
	float _signed_innov_test_ratio_lpf{0.f};
};
