// Emergency yaw estimator: a Gaussian sum of five small filters (north and east velocity, yaw), each with its own
// complementary-filter attitude reference, started from yaw hypotheses 72 degrees apart and weighted by how well
// they explain the GNSS velocity. Needs no magnetometer.
#pragma once

#include <cmath>

#include <matrix/math.hpp>

class EKFGSF_yaw
{
public:
	static constexpr unsigned kModels = 5;

	EKFGSF_yaw() = default;

	// once per filter step with the delayed IMU sample
	void predict(const matrix::Vector3f &delta_ang, float delta_ang_dt, const matrix::Vector3f &delta_vel,
		     float delta_vel_dt, bool in_air);

	// with each GNSS velocity that passed the checks (N, E in m/s; accuracy in m/s)
	void fuseVelocity(const matrix::Vector2f &vel_NE, float vel_accuracy, bool in_air);

	void setTrueAirspeed(float true_airspeed) { _true_airspeed = true_airspeed; }

	// the main filter's gyro bias, taken while the references cannot learn their own
	void setGyroBias(const matrix::Vector3f &gyro_bias, bool at_rest);

	bool isActive() const { return _ekf_gsf_vel_fuse_started; }
	float getYaw() const { return _gsf_yaw; }
	float getYawVar() const { return _gsf_yaw_variance; }

	// false (nothing written) before velocity fusion has started
	bool getLogData(float *yaw_composite, float *yaw_variance, float yaw[kModels], float innov_VN[kModels],
			float innov_VE[kModels], float weight[kModels]) const;

	void reset();

private:
	struct Ahrs {
		matrix::Quatf q{};
		matrix::Vector3f gyro_bias{};
	};

	struct ModelEkf {
		matrix::Vector3f X{};                    // vel N, vel E, yaw
		matrix::SquareMatrix<float, 3> P{};
		float nis{0.f};
		float S_det_inverse{0.f};
		matrix::Vector2f innov{};
	};

	void ahrsAlignTilt(const matrix::Vector3f &delta_vel);
	void ahrsAlignYaw();
	// The same for every model: ang_rate = delta_ang / max(delta_ang_dt, 1 ms); accel_norm_inv: 1 / the length
	// of _ahrs_accel; gain: ahrsCalcAccelGain(that length). Updates the model's gyro bias and returns its corrected
	// delta angle (the caller rotates the attitude by it).
	matrix::Vector3f ahrsPredict(unsigned model, const matrix::Vector3f &delta_ang, float delta_ang_dt,
				     const matrix::Vector3f &ang_rate, float accel_norm_inv, float gain);
	float ahrsCalcAccelGain(float accel_norm) const;
	bool isAirspeedValid() const;
	void predictEKF(unsigned model, const matrix::Vector3f &delta_ang, float delta_ang_dt,
			const matrix::Vector3f &delta_vel, float delta_vel_dt, bool in_air);
	void initialiseEKFGSF(const matrix::Vector2f &vel_NE, float vel_accuracy);
	void updateEKF(unsigned model, const matrix::Vector2f &vel_NE, float vel_accuracy);
	float gaussianDensity(unsigned model) const;

	const float _gyro_noise{0.1f};          // rad/s
	const float _accel_noise{2.0f};         // m/s^2
	const float _tilt_gain{0.2f};           // 1/s
	const float _gyro_bias_gain{0.04f};     // 1/s

	float _true_airspeed{NAN};

	Ahrs _ahrs_ekf_gsf[kModels] {};
	bool _ahrs_ekf_gsf_tilt_aligned{false};
	matrix::Vector3f _ahrs_accel{};

	ModelEkf _ekf_gsf[kModels] {};
	bool _ekf_gsf_vel_fuse_started{false};
	matrix::Vector<float, kModels> _model_weights{};

	float _gsf_yaw{0.f};
	float _gsf_yaw_variance{INFINITY};
};
