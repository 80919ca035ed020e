// The filter proper: a 24-state error-state extended Kalman filter on the delayed time horizon.
#pragma once

#include <cmath>
#include <cstdint>

#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>

#include <vidi/topics/estimator_aid_source1d.h>
#include <vidi/topics/estimator_aid_source2d.h>
#include <vidi/topics/estimator_aid_source3d.h>

#include "aux_global_position.h"
#include "bias_estimator/height_bias_estimator.h"
#include "bias_estimator/position_bias_estimator.h"
#include "common.h"
#include "estimator_interface.h"
#include "range_finder_consistency_check.h"
#include "yaw_estimator/EKFGSF_yaw.h"

// The friend declaration inside the class does not make this name visible to ordinary lookup, so
// the method signatures that take an ExternalVisionVel reference need this forward declaration.
class ExternalVisionVel;

// Holds the nominal state, its error covariance P, the global position and the rotation matrix,
// and moves them together. update() predicts from the delayed IMU sample, lets the control methods
// work through their aiding sources and passes the result to the output predictor. The sources
// meet in these shared members and in the control flags, so a fusion changes what later sources in
// the same step see. Timestamps are in microseconds.
class Ekf : public EstimatorInterface
{
public:
	using VectorState = matrix::Vector<float, estimator::State::size>;
	using SquareMatrixState = matrix::SquareMatrix<float, estimator::State::size>;

	// The counters are eight bits wide and wrap from 255 to 0, so a reader detects a reset by
	// looking for a changed value, not for a larger one.
	struct StateResetCounts {
		uint8_t velNE{0};
		uint8_t velD{0};
		uint8_t posNE{0};
		uint8_t posD{0};
		uint8_t quat{0};
		uint8_t hagl{0};
	};

	// A consumer reads a change when the matching counter has moved. Without that signal, a jump
	// of the estimate would look like real motion.
	struct StateResets {
		matrix::Vector2f velNE_change{};
		float velD_change{0.f};
		matrix::Vector2f posNE_change{};
		float posD_change{0.f};    // change of the local down position
		float alt_change{0.f};     // change of the altitude, counted with posD
		matrix::Quatf quat_change{};
		float hagl_change{0.f};
		StateResetCounts reset_count{};
	};

	// Steps of the fusion sequence, in the order in which they run.
	enum class FusionStep : uint8_t {
		// The enumerators have implicit values, so inserting a step shifts the numbers of those
		// behind it. An observer that stores or logs raw values has to follow such a change.
		SystemFlags, TiltAlignment, Mag, OpticalFlow, Gnss, RangingBeacon, AuxGlobalPosition, AirData, Sideslip,
		Drag, Height, Gravity, ExternalVision, AuxVelocity, Terrain, ZeroVelocity, ZeroGyro, FakePosition,
		FakeHeight, DeadReckoning, HeadingObservable
	};
	using FusionStepObserver = void (*)(void *context, FusionStep step);

	Ekf();
	~Ekf() override;

	// On an initialised filter this returns true and leaves the running state alone. Otherwise the
	// interface is set up first and reset() follows, even when the set-up returned false.
	bool init(uint64_t timestamp) override;
	void reset();
	// Returns true once a full predict and fuse step has run, whether or not a measurement was
	// accepted. False covers three cases: no new IMU sample, a sample with an interval below 0.1
	// ms, and a tilt that could not be aligned yet.
	bool update();
	// Clamps the noise parameters to 0..1 in place, so the values in _params themselves change: a
	// setting of 1.5 reads back as 1. reset() ends with this call but update() does not make it,
	// so a later parameter change needs its own call.
	void updateParameters();

	// Diagnostic hook: called at every step of the fusion sequence.
	void setFusionStepObserver(FusionStepObserver observer, void *context)
	{
		// The context pointer is stored as given and is not owned here, so its target has to
		// outlive the registration. Passing a null observer turns the hook off.
		_fusion_step_observer = observer;
		_fusion_step_observer_context = context;
	}

	// read-outs
	const estimator::StateSample &state() const { return _state; }
	// Returns the live matrix, not a copy: 24 by 24 floats are 2304 bytes. The contents change
	// with the next update(), so a caller that compares steps has to keep its own copy.
	const SquareMatrixState &covariances() const { return P; }
	// Reads the diagonal of P without a range check. The index counts error states, so the caller
	// keeps it below State::size.
	float getStateVariance(unsigned index) const { return P(index, index); }
	const LatLonAlt &getLatLonAlt() const { return _gpos; }
	const matrix::Dcmf &getRotationToEarth() const { return _R_to_earth; }
	const StateResets &state_reset_status() const { return _state_reset_status; }
	bool filter_initialised() const { return _filter_initialised; }
	bool isTerrainValid() const { return _terrain_valid; }

	// magnetometer: measured field (rad, Gauss) and the world magnetic model at the filter position
	float getMagInclination() const { return _mag_inclination; }
	// The measured and the modelled field values start out as NAN, so a caller has to test them
	// for finiteness before using them in a comparison or a sum.
	float getMagStrength() const { return _mag_strength; }
	float getWmmDeclination() const { return _wmm_declination_rad; }
	float getWmmInclination() const { return _wmm_inclination_rad; }
	float getWmmFieldStrength() const { return _wmm_field_strength_gauss; }
	uint64_t getFlightMagAlignStartTime() const { return _flt_mag_align_start_time; }
	float getMagDeclination() const;

	// the GNSS sample of the last step that popped one
	const estimator::gnssSample &gps_sample_delayed() const { return _gps_sample_delayed; }

	// emergency yaw estimator
	const EKFGSF_yaw &yawEstimator() const { return _yawEstimator; }
	// started, and its yaw variance positive, finite and within the largest accepted error
	bool isYawEstimatorValid() const;

	matrix::Vector3f getRotVarNed() const;
	// Describes the same attitude uncertainty as the NED version, but about the body axes. The two
	// vectors agree when the body axes line up with north, east and down.
	matrix::Vector3f getRotVarBody() const;

	void get_ekf_lpos_accuracy(float *ekf_eph, float *ekf_epv) const;
	void get_ekf_vel_accuracy(float *ekf_evh, float *ekf_evv) const;
	void get_ekf_ctrl_limits(float *vxy_max, float *vz_max, float *hagl_min, float *hagl_max_z, float *hagl_max_xy) const;
	uint16_t get_ekf_soln_status() const;

	// A test ratio is the squared innovation over the squared gate times the innovation variance,
	// as fuseDrag() computes it. Below 1 the measurement lies inside its gate; with a gate of 5, a
	// ratio of 1 is an innovation of five standard deviations.
	float getHeadingInnovationTestRatio() const;
	float getHorizontalVelocityInnovationTestRatio() const;
	float getVerticalVelocityInnovationTestRatio() const;
	float getHorizontalPositionInnovationTestRatio() const;
	float getVerticalPositionInnovationTestRatio() const;
	float getHeightAboveGroundInnovationTestRatio() const;
	float getHeadingInnov() const;
	float getHeadingInnovVar() const;
	float getHeadingInnovRatio() const;

	// Height above ground: terrain state plus vehicle altitude.
	float getHagl() const { return _state.terrain + _gpos.altitude(); }
	matrix::Vector2f getLocalHorizontalPosition() const;

	// IMU sensor change (module)
	void resetGyroBias();
	void resetAccelBias();

	// local origin and external position
	bool setLatLonOrigin(double latitude, double longitude, float hpos_var = NAN);
	// The NAN default lets a caller leave the variance out. It can be recognised with a finiteness
	// test but not with ==, because NAN is not equal to itself.
	bool resetLatLonTo(double latitude, double longitude, float hpos_var = NAN);
	bool setAltOrigin(float altitude, float vpos_var = NAN);
	bool initialiseAltitudeTo(float altitude, float vpos_var = NAN);
	// Latitude and longitude stay in double throughout these interfaces. Near 47 degrees
	// neighbouring floats are about 3.8e-6 degrees apart, which is roughly 0.4 m of latitude and
	// too coarse for a position reset.
	bool resetGlobalPosToExternalObservation(double latitude, double longitude, float altitude, float eph, float epv,
			uint64_t timestamp_observation);

	// heading reset to an external yaw (rad) with its variance: directly, or by fusion once yaw is aligned
	void resetQuatStateYaw(float yaw, float yaw_variance);
	void resetYawByFusion(float yaw, float yaw_variance);

	// wind from an external observation, on the ground only (direction the air moves towards, rad)
	void resetWindToExternalObservation(float wind_speed, float wind_direction, float wind_speed_accuracy,
					    float wind_direction_accuracy);

	// aiding predicates ("now" is the delayed time)
	bool isTimedOut(uint64_t last_sensor_timestamp, uint64_t timeout_period) const
	{
		// Zero means that the event has not happened yet and counts as timed out. The sum is
		// compared instead of a difference because a stamp ahead of the delayed time would make an
		// unsigned difference wrap. With a stamp of 1000000 and a timeout of 400000, 1400000 is
		// still in time and 1400001 is not.
		return (last_sensor_timestamp == 0) || (last_sensor_timestamp + timeout_period < _time_delayed_us);
	}
	bool isRecent(uint64_t sensor_timestamp, uint64_t acceptance_interval) const
	{
		// Not the exact opposite of isTimedOut(): when the delayed time equals stamp plus
		// interval, both return false. Choose the one whose boundary and zero handling suit the
		// decision.
		return (sensor_timestamp != 0) && (_time_delayed_us < sensor_timestamp + acceptance_interval);
	}
	bool isNewestSampleRecent(uint64_t sensor_timestamp, uint64_t acceptance_interval) const
	{
		// Compares with the latest time, because the newest sample of a buffer runs ahead of the
		// delayed horizon. Against the delayed time, a sensor that has just gone silent would look
		// recent for longer.
		return (sensor_timestamp != 0) && (_time_latest_us < sensor_timestamp + acceptance_interval);
	}

	int getNumberOfActiveHorizontalPositionAidingSources() const;
	int getNumberOfActiveHorizontalVelocityAidingSources() const;
	int getNumberOfActiveHorizontalAidingSources() const;
	bool isHorizontalAidingActive() const { return getNumberOfActiveHorizontalAidingSources() > 0; }
	bool isOtherSourceOfHorizontalAidingThan(bool aiding_flag) const
	{
		// The caller's own flag is taken out of the count. With one active source, passing true
		// gives 1 > 1, so there is no other source; passing false gives 1 > 0, so there is one.
		// The flag must belong to a source that the count includes.
		return getNumberOfActiveHorizontalAidingSources() > (aiding_flag ? 1 : 0);
	}
	bool isOnlyActiveSourceOfHorizontalAiding(bool aiding_flag) const
	{
		// False for a source that is not active itself, even when nothing else is aiding. Stopping
		// a source for which this is true leaves the filter without horizontal aiding.
		return aiding_flag && !isOtherSourceOfHorizontalAidingThan(aiding_flag);
	}
	int getNumberOfActiveVerticalPositionAidingSources() const;
	int getNumberOfActiveVerticalVelocityAidingSources() const;
	bool isVerticalPositionAidingActive() const { return getNumberOfActiveVerticalPositionAidingSources() > 0; }
	bool isVerticalVelocityAidingActive() const { return getNumberOfActiveVerticalVelocityAidingSources() > 0; }
	// Either kind is enough here. A height source bounds the vertical position directly, while
	// vertical velocity alone only slows its drift, so code that needs a height reference should
	// ask for position aiding.
	bool isVerticalAidingActive() const { return isVerticalPositionAidingActive() || isVerticalVelocityAidingActive(); }
	bool isOnlyActiveSourceOfVerticalPositionAiding(bool aiding_flag) const
	{
		// Since the caller's own source is active, a count of 1 is that source itself. A second
		// height source makes the count 2 and the answer false. Vertical velocity sources are left
		// out.
		return aiding_flag && getNumberOfActiveVerticalPositionAidingSources() <= 1;
	}
	bool isNorthEastAidingActive() const;

	// aid-source records
	const estimator_aid_source2d_s &aid_src_drag() const { return _aid_src_drag; }
	const estimator_aid_source1d_s &aid_src_rng_hgt() const { return _aid_src_rng_hgt; }
	const estimator_aid_source2d_s &aid_src_optical_flow() const { return _aid_src_optical_flow; }
	const estimator_aid_source1d_s &aid_src_airspeed() const { return _aid_src_airspeed; }
	const estimator_aid_source1d_s &aid_src_sideslip() const { return _aid_src_sideslip; }
	const estimator_aid_source2d_s &aid_src_fake_pos() const { return _aid_src_fake_pos; }
	const estimator_aid_source1d_s &aid_src_fake_hgt() const { return _aid_src_fake_hgt; }
	const estimator_aid_source1d_s &aid_src_ev_hgt() const { return _aid_src_ev_hgt; }
	const estimator_aid_source2d_s &aid_src_ev_pos() const { return _aid_src_ev_pos; }
	const estimator_aid_source3d_s &aid_src_ev_vel() const { return _aid_src_ev_vel; }
	const estimator_aid_source1d_s &aid_src_ev_yaw() const { return _aid_src_ev_yaw; }
	const estimator_aid_source1d_s &aid_src_gnss_hgt() const { return _aid_src_gnss_hgt; }
	const estimator_aid_source2d_s &aid_src_gnss_pos() const { return _aid_src_gnss_pos; }
	const estimator_aid_source3d_s &aid_src_gnss_vel() const { return _aid_src_gnss_vel; }
	const estimator_aid_source1d_s &aid_src_gnss_yaw() const { return _aid_src_gnss_yaw; }
	const estimator_aid_source1d_s &aid_src_ranging_beacon() const { return _aid_src_ranging_beacon; }
	const estimator_aid_source3d_s &aid_src_gravity() const { return _aid_src_gravity; }
	const estimator_aid_source2d_s &aid_src_aux_vel() const { return _aid_src_aux_vel; }
	const estimator_aid_source1d_s &aid_src_baro_hgt() const { return _aid_src_baro_hgt; }
	const estimator_aid_source3d_s &aid_src_mag() const { return _aid_src_mag; }

	// auxiliary global position sources (the module creates them and feeds their samples)
	AuxGlobalPosition &aux_global_position() { return _aux_global_position; }
	const AuxGlobalPosition &aux_global_position() const { return _aux_global_position; }

	// per-axis bias learning inhibits of the last step
	bool accel_bias_inhibited(unsigned axis) const { return (axis < 3) && _accel_bias_inhibit[axis]; }
	// The range test comes first and short-circuits, so an axis of 3 or more returns false without
	// reading past the array. False therefore means either not inhibited or no such axis.
	bool gyro_bias_inhibited(unsigned axis) const { return (axis < 3) && _gyro_bias_inhibit[axis]; }

	// bias estimators of the secondary height and position sources
	const BiasEstimator::status &getBaroBiasEstimatorStatus() const { return _baro_b_est.getStatus(); }
	const BiasEstimator::status &getGpsHgtBiasEstimatorStatus() const { return _gps_hgt_b_est.getStatus(); }
	const BiasEstimator::status &getEvHgtBiasEstimatorStatus() const { return _ev_hgt_b_est.getStatus(); }
	const BiasEstimator::status &getEvPosBiasEstimatorStatus(int axis) const { return _ev_pos_b_est.getStatus(axis); }

protected:
	// prediction (state_prediction.cpp, covariance_prediction.cpp)
	void predictState(const estimator::imuSample &imu_delayed);
	void predictCovariance(const estimator::imuSample &imu_delayed);

	// covariance (covariance.cpp)
	void initialiseCovariance();
	void resetQuatCov(float yaw_noise = NAN);
	void resetQuatCov(const matrix::Vector3f &rot_var_ned);
	void resetMagEarthCov();
	void resetMagBiasCov();
	void constrainStateVariances();
	// true when a variance above max was lowered by a fusion (which changes all of P)
	bool constrainStateVar(const estimator::IdxDof &state, float min, float max);
	bool constrainStateVarLimitRatio(const estimator::IdxDof &state, float min, float max, float max_ratio = 1.e6f);
	void constrainBiasAndFieldVariances();
	// variances is a bare pointer without a length, so the array behind it has to supply a value
	// for each axis of the given state.
	void resetStateCovariance(const estimator::IdxDof &state, const float *variances);
	void decoupleYawCovariance();
	void zeroRowsAndColumns(unsigned first, unsigned count, bool keep_diagonal = false);

	// bias learning and alignment (imu_bias_inhibit.cpp, tilt_alignment.cpp)
	void updateIMUBiasInhibit(const estimator::imuSample &imu_delayed);
	bool initialiseTilt();

	// measurement update (aid_source_status.cpp, measurement_update.cpp, velocity_position_fusion.cpp, yaw_fusion.cpp)
	void updateAidSourceStatus(estimator_aid_source1d_s &status, uint64_t timestamp_sample, float observation,
				   float observation_variance, float innovation, float innovation_variance,
				   float innovation_gate = 1.f) const;
	// Observations that need double precision, such as latitude and longitude, keep their digits
	// in this overload. The innovation is a small difference, so float is enough for it.
	void updateAidSourceStatus(estimator_aid_source2d_s &status, uint64_t timestamp_sample,
				   const matrix::Vector2d &observation, const matrix::Vector2f &observation_variance,
				   const matrix::Vector2f &innovation, const matrix::Vector2f &innovation_variance,
				   float innovation_gate = 1.f) const;
	void updateAidSourceStatus(estimator_aid_source2d_s &status, uint64_t timestamp_sample,
				   const matrix::Vector2f &observation, const matrix::Vector2f &observation_variance,
				   const matrix::Vector2f &innovation, const matrix::Vector2f &innovation_variance,
				   float innovation_gate = 1.f) const;
	void updateAidSourceStatus(estimator_aid_source3d_s &status, uint64_t timestamp_sample,
				   const matrix::Vector3f &observation, const matrix::Vector3f &observation_variance,
				   const matrix::Vector3f &innovation, const matrix::Vector3f &innovation_variance,
				   float innovation_gate = 1.f) const;
	void updateVerticalPositionAidStatus(estimator_aid_source1d_s &aid_src, uint64_t time_us, float observation,
					     float observation_variance, float innovation_gate = 1.f) const;
	void resetAidSourceStatusZeroInnovation(estimator_aid_source1d_s &status) const;
	void resetAidSourceStatusZeroInnovation(estimator_aid_source2d_s &status) const;
	void resetAidSourceStatusZeroInnovation(estimator_aid_source3d_s &status) const;

	// P is kept exactly symmetric by every writer, so its rows serve as its columns here.
	// the indices of the non-zero entries of H, ascending; returns their count
	static unsigned nonZeroEntries(const VectorState &H, uint8_t index[estimator::State::size]);
	// P times H is the numerator of the Kalman gain. fuseDrag() divides it by the innovation
	// variance to get K.
	VectorState covarianceTimes(const VectorState &H) const;
	// Works from the listed entries instead of the whole of H. With 4 of 24 entries that is 96
	// products instead of 576. An entry missing from the list would be treated as zero, so the
	// list has to cover whatever may be non-zero.
	VectorState covarianceTimes(const VectorState &H, const uint8_t index[], unsigned n) const;
	// The Joseph form (I - KH) P (I - KH)' + K R K' gives the right covariance for a gain that is
	// not the optimal one. The shorter P - KHP holds for the optimal gain alone.
	void josephUpdate(const VectorState &K, const VectorState &PH, const VectorState &PH_updated, float R);
	// K is a non-const reference, so the caller's gain may come back changed. The innovation
	// follows the convention predicted minus observed, and H and R must be those from which K was
	// computed.
	bool measurementUpdate(VectorState &K, const VectorState &H, float R, float innovation);
	// index: the n entries of H that may be non-zero, ascending; PH: covarianceTimes(H, index, n) of the current P
	bool measurementUpdate(VectorState &K, const VectorState &H, const VectorState &PH, const uint8_t index[],
			       unsigned n, float R, float innovation);
	// As innovations are predicted minus observed, the correction has to be subtracted. An
	// estimate of 10 with a measurement of 8 has an innovation of 2, and a gain of 0.5 should
	// bring it to 9.
	void fuse(const VectorState &K, float innovation);
	// For a state that is measured directly, H holds a single 1, so the gain is one column of P
	// over innov_var. With a state variance of 4 and R of 1, innov_var is 5, the gain on the state
	// itself 0.8, and its variance drops to 0.8.
	void fuseDirectStateMeasurement(float innov, float innov_var, float R, int state_index,
					bool constrain_variances = true);
	// A state whose gain is zero keeps its value while the others are corrected. The resulting
	// gain is no longer optimal, which is why the covariance update must not assume that it is.
	void clearInhibitedStateKalmanGains(VectorState &K) const;
	bool fuseHorizontalVelocity(estimator_aid_source2d_s &aid_src);
	bool fuseVelocity(estimator_aid_source3d_s &aid_src);
	bool fuseHorizontalPosition(estimator_aid_source2d_s &aid_src);
	bool fuseYaw(estimator_aid_source1d_s &aid_src_status, const VectorState &H_YAW, bool reset = false);
	void computeYawInnovVarAndH(float observation_variance, float &innovation_variance, VectorState &H_YAW) const;

	// fusion sequence (control.cpp)
	void controlFusionModes(const estimator::imuSample &imu_delayed);
	void updateGroundEffect();

	// height sources and reference (height_control.cpp, baro_height_control.cpp)
	enum class Likelihood : uint8_t { LOW, MEDIUM, HIGH };
	void controlHeightFusion(const estimator::imuSample &imu_delayed);
	void checkVerticalAccelerationHealth(const estimator::imuSample &imu_delayed);
	Likelihood estimateInertialNavFallingLikelihood() const;
	bool isHeightResetRequired() const;
	void checkHeightSensorRefFallback();
	void controlBaroHeightFusion(const estimator::imuSample &imu_delayed);
	float compensateBaroForDynamicPressure(const estimator::imuSample &imu_sample, float baro_alt_uncompensated) const;
	void stopBaroHgtFusion();
	void controlGnssHeightFusion();
	bool isGnssHgtResetAllowed() const;
	void stopGpsHgtFusion();

	// gravity fusion (gravity_fusion.cpp)
	void controlGravityFusion(const estimator::imuSample &imu_delayed);
	// Const like the other compute methods: results leave through the references, so an innovation
	// can be judged before the state or P is touched.
	void computeGravityInnovVarAndH(int axis, float R, float &innovation_variance, VectorState &H) const;
	matrix::Vector3f predictedGravityBody() const;

	// zero-motion updates (zero_motion.cpp)
	void zeroVelocityUpdate(const estimator::imuSample &imu_delayed);
	void zeroGyroUpdate(const estimator::imuSample &imu_delayed);
	// Called from reset(), so that motion summed up before a restart does not leak into the first
	// zero-rotation measurement after it.
	void resetZeroGyroAccumulation();

	// fake position and height (fake_position.cpp, fake_height.cpp)
	void controlFakePosFusion();
	bool runFakePosStateMachine(bool enable_conditions_passing, bool status_flag, estimator_aid_source2d_s &aid_src);
	void resetFakePosFusion();
	void controlFakeHgtFusion();
	void resetFakeHgtFusion();
	void resetHeightToLastKnown();
	void stopFakeHgtFusion();

	// magnetometer (mag_control.cpp, mag_fusion.cpp)
	void controlMagFusion(const estimator::imuSample &imu_sample);
	bool checkMagField(const matrix::Vector3f &mag);
	void checkMagHeadingConsistency(const estimator::magSample &mag_sample);
	void resetMagStates(const matrix::Vector3f &mag, bool reset_heading);
	void resetMagHeading(const matrix::Vector3f &mag);
	void stopMagFusion();
	bool updateWorldMagneticModel(double latitude_deg, double longitude_deg);
	bool checkHaglYawResetReq() const;
	matrix::Vector3f magBiasForHeading() const;
	float measuredMagHeadingOffset(const matrix::Vector3f &mag) const;
	float minMagStateVariance() const;
	matrix::Vector3f predictedMagBody() const;
	void computeMagInnovVarAndH(unsigned axis, float R, float &innovation_variance, VectorState &H) const;
	bool fuseMag(const matrix::Vector3f &mag, float R_MAG, VectorState &H, estimator_aid_source3d_s &aid_src,
		     bool update_all_states, bool update_tilt);
	bool fuseDeclination(float decl_measurement_rad, float R, bool update_all_states, bool update_tilt);
	float calculate_synthetic_mag_z_measurement(const matrix::Vector3f &mag_meas,
			const matrix::Vector3f &mag_earth_predicted) const;

	void controlOpticalFlowFusion(const estimator::imuSample &imu_delayed);
	// GNSS velocity and position (gnss_control.cpp)
	void controlGpsFusion(const estimator::imuSample &imu_delayed);
	void updateGnssVel(const estimator::imuSample &imu_sample, const estimator::gnssSample &gnss_sample,
			   estimator_aid_source3d_s &aid_src);
	void updateGnssPos(const estimator::gnssSample &gnss_sample, estimator_aid_source2d_s &aid_src);
	void controlGnssVelFusion(estimator_aid_source3d_s &aid_src, bool force_reset);
	void controlGnssPosFusion(estimator_aid_source2d_s &aid_src, bool force_reset);
	bool isGnssVelResetAllowed() const;
	bool isGnssPosResetAllowed() const;
	void resetVelocityToGnss(estimator_aid_source3d_s &aid_src);
	void resetHorizontalPositionToGnss(estimator_aid_source2d_s &aid_src);
	void stopGnssVelFusion();
	void stopGnssPosFusion();
	void stopGnssFusion();

	// air data and wind (airspeed_fusion.cpp, sideslip_fusion.cpp, drag_fusion.cpp, wind.cpp)
	void controlAirDataFusion(const estimator::imuSample &imu_delayed);
	float airspeedObservationVariance(const estimator::airspeedSample &sample) const;
	void computeAirspeedPredAndH(float &airspeed_pred, VectorState &H) const;
	void updateAirspeed(const estimator::airspeedSample &sample, estimator_aid_source1d_s &aid_src) const;
	void fuseAirspeed(const estimator::airspeedSample &sample, estimator_aid_source1d_s &aid_src);
	void stopAirspeedFusion();
	void resetWindUsingAirspeed(const estimator::airspeedSample &sample);
	void resetVelUsingAirspeed(const estimator::airspeedSample &sample);
	void controlBetaFusion(const estimator::imuSample &imu_delayed);
	void computeSideslipPredAndH(float &sideslip_pred, VectorState &H) const;
	void updateSideslip(estimator_aid_source1d_s &aid_src) const;
	bool fuseSideslip(estimator_aid_source1d_s &aid_src);
	void controlDragFusion(const estimator::imuSample &imu_delayed);
	// Called with axis 0 or 1 for body X or Y. A bcoef_inv of zero removes the quadratic term and
	// leaves -mcoef * v(axis). drag_pred and H come from the same state, so both go stale as soon
	// as another measurement is fused.
	void computeDragPredAndH(unsigned axis, float bcoef_inv, float mcoef, float rho, float &drag_pred,
				 VectorState &H) const;
	// Treats X and Y as two scalar measurements in turn, which avoids inverting a 2x2 innovation
	// covariance. One axis can be rejected by its gate while the other is still used.
	void fuseDrag(const estimator::dragSample &drag_sample);
	matrix::Vector3f relativeWindNed() const;
	// Expects the gradient with respect to the relative wind in NED, so a gradient formed in the
	// body frame is rotated to earth first, as in computeDragPredAndH(). That caller passes
	// with_attitude as true, because turning the vehicle changes the wind seen along its axes even
	// at constant velocity.
	void setRelativeWindJacobian(const matrix::Vector3f &gradient_ned, bool with_attitude, VectorState &H) const;
	// The result is H P H' + R. The first term cannot be negative for a valid covariance, so a sum
	// below R reveals a P that has lost its positive definiteness; fuseDrag() gives up on the
	// sample in that case.
	float innovationVariance(const VectorState &H, float R) const;
	void resetWindCov();
	void resetWindTo(const matrix::Vector2f &wind, const matrix::Vector2f &wind_var);

	// dual-antenna GNSS heading (gnss_yaw_control.cpp)
	void controlGnssYawFusion(const estimator::gnssSample &gnss_sample);
	void updateGnssYaw(const estimator::gnssSample &gnss_sample);
	void fuseGnssYaw(float antenna_yaw_offset);
	bool resetYawToGnss(float gnss_yaw, float gnss_yaw_offset);
	void stopGnssYawFusion();
	void computeGnssYawPredInnovVarAndH(float antenna_yaw_offset, float R, float &heading_pred,
					    float &innovation_variance, VectorState &H) const;

	// emergency yaw estimator (yaw_estimator_control.cpp)
	void updateYawEstimator(const estimator::imuSample &imu_delayed);
	void controlGnssYawEstimator(const estimator_aid_source3d_s &aid_src_vel);
	bool isYawFailure() const;
	bool resetYawToEKFGSF();
	bool tryYawEmergencyReset();
	void controlRangingBeaconFusion(const estimator::imuSample &imu_delayed);
	bool controlAuxGlobalPositionFusion(const estimator::imuSample &imu_delayed);
	void controlExternalVisionFusion(const estimator::imuSample &imu_delayed);
	void controlAuxVelFusion(const estimator::imuSample &imu_delayed);

	// range finder and terrain (range_height_control.cpp, terrain_control.cpp)
	void controlRangeHaglFusion(const estimator::imuSample &imu_sample);
	void updateRangeSampleChecks(const estimator::imuSample &imu_sample);
	void updateRangeHagl(estimator_aid_source1d_s &aid_src);
	bool isConditionalRangeAidSuitable() const;
	void stopRngHgtFusion();
	void stopRangeHaglFusion();
	// Height above ground is the sum of terrain state and altitude and thus linear in the states.
	// Its derivative is the same at every estimate, which is why no object is needed.
	static VectorState haglJacobian();
	// The variance of a sum also depends on how its parts are correlated. Adding the terrain and
	// height variances alone would be wrong as soon as a range measurement has tied the two
	// together.
	float getHaglVar() const;
	// One range reading fixes the sum of altitude and terrain but cannot tell which of them was
	// wrong. The two flags therefore let the caller say what may be corrected.
	bool fuseHaglRng(estimator_aid_source1d_s &aid_src, bool update_height, bool update_terrain);
	void resetTerrainToRng(estimator_aid_source1d_s &aid_src);
	void controlTerrainFusion(const estimator::imuSample &imu_delayed);
	void controlTerrainFakeFusion();
	void updateTerrainValidity();
	// 0.4 s in microseconds, the unit that isTimedOut() and isRecent() take.
	static constexpr uint64_t kRngTimeoutUs{400000};
	estimator::RangeFinderConsistencyCheck _rng_consistency_check{};

	// external vision (ev_control.cpp, ev_vel_control.cpp, ev_pos_control.cpp, ev_height_control.cpp,
	// ev_yaw_control.cpp)
	friend class ExternalVisionVel;
	// Friends can reach the protected state, covariance and fusion methods directly. Changing one
	// of those members can therefore break these classes although no public method changed.
	friend class EvVelLocalFrameNed;
	friend class EvVelLocalFrameFrd;
	friend class EvVelBodyFrameFrd;
	void updateEvAttitudeErrorFilter(const estimator::extVisionSample &ev_sample, bool ev_reset);
	void controlEvVelFusion(ExternalVisionVel &ev, bool common_starting_conditions_passing, bool ev_reset,
				bool quality_sufficient, estimator_aid_source3d_s &aid_src);
	void resetVelocityToEv(ExternalVisionVel &ev, estimator_aid_source3d_s &aid_src);
	bool fuseLocalFrameVelocity(estimator_aid_source3d_s &aid_src, uint64_t timestamp,
				    const matrix::Vector3f &measurement, const matrix::Vector3f &measurement_var,
				    float innovation_gate);
	bool fuseBodyFrameVelocity(estimator_aid_source3d_s &aid_src, uint64_t timestamp,
				   const matrix::Vector3f &measurement, const matrix::Vector3f &measurement_var,
				   float innovation_gate);
	// The size in H[3] is not enforced by the compiler, because an array parameter is a pointer.
	// The caller has to provide three vectors, one for each velocity axis.
	void computeBodyVelInnovVarAndH(const matrix::Vector3f &measurement_var, matrix::Vector3f &innovation_var,
					VectorState H[3]) const;
	void controlEvPosFusion(const estimator::imuSample &imu_sample, const estimator::extVisionSample &ev_sample,
				bool common_starting_conditions_passing, bool ev_reset, bool quality_sufficient,
				estimator_aid_source2d_s &aid_src);
	void startEvPosFusion(const matrix::Vector2f &measurement, const matrix::Vector2f &measurement_var,
			      estimator_aid_source2d_s &aid_src);
	void updateEvPosFusion(const matrix::Vector2f &measurement, const matrix::Vector2f &measurement_var,
			       bool quality_sufficient, bool reset, estimator_aid_source2d_s &aid_src);
	void controlEvHeightFusion(const estimator::imuSample &imu_sample, const estimator::extVisionSample &ev_sample,
				   bool common_starting_conditions_passing, bool ev_reset, bool quality_sufficient,
				   estimator_aid_source1d_s &aid_src);
	void controlEvYawFusion(const estimator::imuSample &imu_sample, const estimator::extVisionSample &ev_sample,
				bool common_starting_conditions_passing, bool ev_reset, bool quality_sufficient,
				estimator_aid_source1d_s &aid_src);
	bool evYawAlignmentChanged() const;
	void stopEvFusion();
	void stopEvVelFusion();
	void stopEvPosFusion();
	void stopEvHgtFusion();
	void stopEvYawFusion();
	// optical flow (optical_flow_control.cpp, optical_flow_fusion.cpp)
	void calcOptFlowBodyRateComp(const estimator::flowSample &flow_sample);
	float calcOptFlowMeasVar(const estimator::flowSample &flow_sample) const;
	float predictFlowHagl() const;
	matrix::Vector2f predictFlow(const matrix::Vector3f &flow_gyro) const;
	void computeFlowPredAndH(const matrix::Vector3f &flow_gyro, matrix::Vector2f &flow_pred, VectorState H[2]) const;
	bool fuseOptFlow(VectorState &H, bool update_terrain);
	void resetFlowFusion(const estimator::flowSample &flow_sample);
	void resetTerrainToFlow();
	void stopFlowFusion();
	estimator::flowSample _flow_sample_delayed{};
	matrix::Vector3f _ref_body_rate{};
	matrix::Vector3f _flow_gyro_bias{};
	matrix::Vector3f _flow_gyro_corrected{};
	matrix::Vector2f _flow_rate_compensated{};
	// The time constant is declared further down. That is allowed, because default member
	// initialisers are compiled as if the class were already complete.
	AlphaFilter<matrix::Vector2f> _flow_rate_compensated_lpf{0.01f, _kSensorLpfTimeConstant};
	matrix::Vector2f _flow_vel_body{};
	AlphaFilter<matrix::Vector2f> _flow_vel_body_lpf{0.01f, _kSensorLpfTimeConstant};
	uint32_t _flow_counter{0};

	// ranging beacons (ranging_beacon_fusion.cpp)
	void computeRangingBeaconPredAndH(const estimator::rangingBeaconSample &sample, float &range_pred,
					  VectorState &H) const;
	bool fuseRangingBeacon(const estimator::rangingBeaconSample &sample);

	estimator::extVisionSample _ev_sample_prev{};
	uint8_t _nb_ev_vel_reset_available{0};
	uint8_t _nb_ev_pos_reset_available{0};
	uint8_t _nb_ev_yaw_reset_available{0};

	// auxiliary global positions (aux_global_position.cpp)
	friend class AgpSource;
	float getAuxGlobalPositionTestRatio() const;
	AuxGlobalPosition _aux_global_position{};

	// status (solution_status.cpp, dead_reckoning.cpp)
	void updateHorizontalDeadReckoningstatus();
	void updateVerticalDeadReckoningStatus();

	// resets (velocity_reset.cpp, position_reset.cpp, altitude_reset.cpp, yaw_reset.cpp, local_origin.cpp,
	// external_position_reset.cpp)
	void resetHorizontalVelocityTo(const matrix::Vector2f &new_horz_vel, const matrix::Vector2f &new_horz_vel_var);
	// Shorthand for equal uncertainty north and east: 0.25 becomes (0.25, 0.25) in the overload
	// above, which does the work.
	void resetHorizontalVelocityTo(const matrix::Vector2f &new_horz_vel, float vel_var)
	{
		resetHorizontalVelocityTo(new_horz_vel, matrix::Vector2f(vel_var, vel_var));
	}
	void resetVerticalVelocityTo(float new_vert_vel, float new_vert_vel_var);
	void resetHorizontalVelocityToMatchYaw(float delta_yaw);
	void resetHorizontalPositionTo(double new_latitude, double new_longitude, const matrix::Vector2f &new_horz_pos_var);
	void resetHorizontalPositionTo(const matrix::Vector2f &new_pos, const matrix::Vector2f &new_horz_pos_var);
	void resetHorizontalPositionToLastKnown();
	void resetAltitudeTo(float new_altitude, float new_vert_pos_var = NAN);
	matrix::Vector2f computeDeltaHorizontalPosition(double new_latitude, double new_longitude) const;
	void updateHorizontalPositionResetStatus(const matrix::Vector2f &delta);
	void propagateQuatReset(const matrix::Quatf &quat_before_reset);
	// The two deltas have opposite signs, since position counts down and altitude counts up. An
	// estimate that jumps 2 m higher has a delta_alt of +2, and a delta_z of -2 as long as the
	// origin stays put.
	void recordVerticalPositionReset(float delta_z, float delta_alt);
	static bool isLatLonValid(double latitude, double longitude);
	static bool isAltitudeValid(float altitude);
	void recordHaglReset(float delta_z);

	// filter state
	estimator::StateSample _state{};
	// Indexed by error states, not by the fields of _state. Attitude takes three entries here
	// although the quaternion has four components: seven triples, two wind components and terrain
	// make 3 * 7 + 2 + 1 = 24.
	SquareMatrixState P{};

	// The absolute position is kept beside _state because it needs double precision for latitude
	// and longitude. reset() does not clear it but reads its altitude to place the terrain, so a
	// change of altitude without a matching change of the terrain state shifts the height above
	// ground.
	LatLonAlt _gpos{};
	LatLonAlt _last_known_gpos{};

	// A copy of the attitude in _state.quat_nominal, in matrix form. Code that changes the
	// quaternion has to refresh it, as reset() does, or later predictions in the same step would
	// use the old attitude. It turns body vectors into NED, and its transpose turns them back.
	matrix::Dcmf _R_to_earth{};
	matrix::Vector3f _earth_rate_NED{};
	double _earth_rate_lat_ref_rad{0.0};

	static constexpr float _kAccelHorizLpfTimeConstant{1.f};
	static constexpr float _kHeightRateLpfTimeConstant{10.f};
	// Together with the sample interval of 0.01 s given to the filters, the smoothing factor is
	// 0.01 / (0.01 + 0.09) = 0.1, so a new sample moves the output a tenth of the way.
	static constexpr float _kSensorLpfTimeConstant{0.09f};

	// Built from a time constant alone, unlike the sensor filters below, so the sample interval
	// has to be supplied when it is updated.
	AlphaFilter<matrix::Vector2f> _accel_horiz_lpf{_kAccelHorizLpfTimeConstant};
	AlphaFilter<float> _height_rate_lpf{_kHeightRateLpfTimeConstant};
	AlphaFilter<matrix::Vector3f> _accel_lpf{0.01f, _kSensorLpfTimeConstant};
	AlphaFilter<matrix::Vector3f> _gyro_lpf{0.01f, _kSensorLpfTimeConstant};
	// Makes update() seed the accelerometer and gyro filters and the average interval with the
	// first sample. Starting them from zero instead would give the tilt alignment a gravity vector
	// that is far too short.
	bool _is_first_imu_sample{true};

	// In this group zero stands for an event that has not happened yet: isTimedOut() then returns
	// true and isRecent() false. reset() relies on this by setting the stamps back to zero.
	uint64_t _time_last_horizontal_aiding{0};
	uint64_t _time_last_v_pos_aiding{0};
	uint64_t _time_last_v_vel_aiding{0};
	uint64_t _time_last_hor_pos_fuse{0};
	uint64_t _time_last_hgt_fuse{0};
	uint64_t _time_last_hor_vel_fuse{0};
	uint64_t _time_last_ver_vel_fuse{0};
	uint64_t _time_last_heading_fuse{0};
	uint64_t _time_last_terrain_fuse{0};

	// Set by update() once tilt is aligned, the covariance initialised and the output filter
	// aligned, in that order. Until then no prediction or fusion runs.
	bool _filter_initialised{false};

	bool _accel_bias_inhibit[3] {};
	bool _gyro_bias_inhibit[3] {};
	float _accel_magnitude_filt{0.f};
	float _ang_rate_magnitude_filt{0.f};

	uint64_t _time_bad_vert_accel{0};
	uint64_t _time_good_vert_accel{0};
	uint16_t _clip_counter[3] {};

	// Members are constructed in the order of declaration. This one and the position reference
	// below have to stay ahead of the bias estimators, whose constructors receive them.
	estimator::HeightSensor _height_sensor_ref{estimator::HeightSensor::UNKNOWN};
	estimator::PositionSensor _position_sensor_ref{estimator::PositionSensor::GNSS};

	// Records like this one describe the last processed sample of a source. In the drag case,
	// fused and time_last_fuse are set after the common status update and only if at least one
	// axis was accepted, so a rejected sample does not count as aiding.
	estimator_aid_source2d_s _aid_src_drag{};
	estimator_aid_source1d_s _aid_src_rng_hgt{};
	estimator_aid_source2d_s _aid_src_optical_flow{};
	estimator_aid_source1d_s _aid_src_airspeed{};
	estimator_aid_source1d_s _aid_src_sideslip{};
	estimator_aid_source2d_s _aid_src_fake_pos{};
	estimator_aid_source1d_s _aid_src_fake_hgt{};
	estimator_aid_source1d_s _aid_src_ev_hgt{};
	estimator_aid_source2d_s _aid_src_ev_pos{};
	estimator_aid_source3d_s _aid_src_ev_vel{};
	estimator_aid_source1d_s _aid_src_ev_yaw{};
	estimator_aid_source1d_s _aid_src_gnss_hgt{};
	estimator_aid_source2d_s _aid_src_gnss_pos{};
	estimator_aid_source3d_s _aid_src_gnss_vel{};
	estimator::gnssSample _gps_sample_delayed{};
	bool _gps_data_ready{false};
	bool _gps_intermittent{true};
	estimator_aid_source1d_s _aid_src_gnss_yaw{};
	estimator_aid_source1d_s _aid_src_ranging_beacon{};
	estimator_aid_source3d_s _aid_src_gravity{};
	estimator_aid_source2d_s _aid_src_aux_vel{};
	estimator_aid_source1d_s _aid_src_baro_hgt{};
	estimator_aid_source3d_s _aid_src_mag{};

	EKFGSF_yaw _yawEstimator{};

	estimator::airspeedSample _airspeed_sample_delayed{};
	// When true, controlDragFusion() switches wind estimation on without resetting the wind
	// covariance, so that a wind supplied from outside keeps its own uncertainty.
	bool _external_wind_init{false};
	uint64_t _time_last_gnss_hgt_rejected{0};

	// Each bias estimator is told which sensor it belongs to and which one is the current
	// reference. A reference source defines the height, so its own offset cannot be observed;
	// offsets make sense for the secondary sources.
	HeightBiasEstimator _gps_hgt_b_est{estimator::HeightSensor::GNSS, _height_sensor_ref};
	HeightBiasEstimator _baro_b_est{estimator::HeightSensor::BARO, _height_sensor_ref};
	HeightBiasEstimator _ev_hgt_b_est{estimator::HeightSensor::EV, _height_sensor_ref};
	PositionBiasEstimator _ev_pos_b_est{estimator::PositionSensor::EV, _position_sensor_ref};

	StateResets _state_reset_status{};
	// A snapshot of the counters to compare with. The comparison has to look for a difference, as
	// the counters wrap.
	StateResetCounts _state_reset_count_prev{};

	// members shared with aiding sources still to be built
	bool _terrain_valid{false};
	bool _ev_q_error_initialized{false};
	matrix::Quatf _ev_q_error_filt{};     // vision quaternion error filter state
	uint64_t _time_last_zero_velocity_fuse{0};
	matrix::Vector3f _zgup_delta_ang{};    // delta angle accumulated at rest
	// Duration that belongs to the angle above. Both have to be cleared together, because their
	// quotient is the mean rate at rest: 0.002 rad over 0.2 s is 0.01 rad/s.
	float _zgup_delta_ang_dt{0.f};
	uint32_t _baro_counter{0};    // baro samples since the last reset of _baro_lpf
	AlphaFilter<float> _baro_lpf{0.01f, _kSensorLpfTimeConstant};
	// magnetometer
	AlphaFilter<matrix::Vector3f> _mag_lpf{0.01f, _kSensorLpfTimeConstant};
	AlphaFilter<float> _mag_heading_innov_lpf{0.01f, _kSensorLpfTimeConstant};
	uint32_t _mag_counter{0};
	// One second, in microseconds like the time stamps it is used with.
	uint32_t _min_mag_health_time_us{1000000};
	uint64_t _time_last_mag_check_failing{0};
	// NAN marks the model values as not yet looked up. An ordinary comparison with NAN is false,
	// so a threshold test can neither confirm nor rule out a mismatch until they are set.
	float _wmm_declination_rad{NAN};
	float _wmm_inclination_rad{NAN};
	float _wmm_field_strength_gauss{NAN};
	matrix::Vector3f _wmm_earth_field_gauss{NAN, NAN, NAN};
	uint64_t _wmm_mag_time_last_checked{0};
	float _mag_inclination{NAN};
	float _mag_strength{NAN};
	uint64_t _flt_mag_align_start_time{0};
	float _last_on_ground_posD{0.f};    // vertical position when last on the ground

private:
	// Runs the observer synchronously, inside the step that is being traced. The observer sees the
	// filter half way through its sequence, adds its own run time to update() and must not call
	// update() itself.
	void traceFusionStep(FusionStep step)
	{
		// Without an observer, which is the initial condition, tracing costs one pointer
		// comparison per step.
		if (_fusion_step_observer != nullptr) {
			_fusion_step_observer(_fusion_step_observer_context, step);
		}
	}

	void controlSystemFlags();
	void recordVelNEReset(const matrix::Vector2f &delta);
	void recordVelDReset(float delta);

	FusionStepObserver _fusion_step_observer{nullptr};
	// Handed back to the observer unchanged. It lets a plain function pointer, which cannot
	// capture anything, find the object it works for.
	void *_fusion_step_observer_context{nullptr};
};
