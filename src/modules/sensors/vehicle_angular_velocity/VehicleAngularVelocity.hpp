/*
 * Declares a work item that turns gyroscope samples into filtered rates and their derivative.
 * Sensor selection, single samples and FIFO batches arrive through callback subscriptions that can
 * schedule Run, while ESC status, spectrum peaks, bias estimates and parameters have no callback
 * and wait to be read. Samples are filtered in one row per axis, and CalibrateAndPublish takes the
 * resulting velocity and derivative as vectors. Filter states, sample rate and calibration are
 * members, so they carry over from one batch to the next and have to fit the sensor in use.
 */
#pragma once
// vehicle_angular_velocity: every raw sample of the selected gyroscope through the ESC-speed and
// spectrum notches, two static notches and a low-pass; calibrated, bias-corrected, with a filtered
// derivative; published at up to IMU_GYRO_RATEMAX.

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/mathlib/math/filter/AlphaFilter.hpp>
#include <lib/mathlib/math/filter/LowPassFilter2p.hpp>
#include <lib/mathlib/math/filter/NotchFilter.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <lib/sensor_calibration/Gyroscope.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_gyro_fft.h>
#include <vidi/topics/sensor_gyro_fifo.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_imu_status.h>

namespace sensors
{

class VehicleAngularVelocity : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// Sizes both the notch array of each harmonic and the per-ESC update times, so the two stay in
	// step when it changes.
	static constexpr int kMaxEscs = 12;
	static constexpr int kMaxFftPeaks = 3;

	VehicleAngularVelocity();
	~VehicleAngularVelocity() override;

	bool Start();
	void Stop();
	void PrintStatus();

	// NAN until a rate has been set. Ordered comparisons with NAN are false, so a check such as
	// rate <= 0 does not catch it; isfinite() does.
	float filter_sample_rate_hz() const { return _filter_sample_rate_hz; }
	hrt_abstime publish_interval_min_us() const { return _publish_interval_min_us; }

	// Has to stay a multiple of eight for rows filled by scale_counts, which writes whole groups:
	// 27 samples fill 32 entries, which still fit one row.
	static constexpr int kMaxSamples = 32;   // of a FIFO batch
	using AxisSamples = float[3][kMaxSamples];

	// The three axes' filter chains over n samples in place; the last outputs. (Public for the benchmark.)
	matrix::Vector3f FilterAngularVelocity(AxisSamples &data, int n);

private:
	using NotchFilterHarmonic = math::NotchFilter<float>[3][kMaxEscs];

	void Run() override;

	bool CalibrateAndPublish(hrt_abstime timestamp_sample, const matrix::Vector3f &angular_velocity,
				 const matrix::Vector3f &angular_acceleration);
	void DisableDynamicNotchEscRpm();
	void DisableDynamicNotchFFT();
	matrix::Vector3f GetResetAngularVelocity() const;
	matrix::Vector3f GetResetAngularAcceleration() const;
	void ParametersUpdate(bool force = false);
	void ResetFilters(hrt_abstime now);
	void SensorBiasUpdate(bool force = false);
	bool SensorSelectionUpdate(hrt_abstime now, bool force = false);
	void UpdateDynamicNotchEscRpm(hrt_abstime now, bool force = false);
	void UpdateDynamicNotchFFT(hrt_abstime now, bool force = false);
	bool UpdateSampleRate();
	// derivative of n filtered samples of each axis into the axes' filter states
	void UpdateDerivative(const AxisSamples &data, int n, float inverse_dt);
	// T appears in no parameter and cannot be deduced, so a call has to name the topic's struct
	// explicitly.
	template<typename T>
	bool BindSensor(const orb_metadata *meta, vIDI::SubscriptionCallbackWorkItem &sub, uint32_t wanted, hrt_abstime now,
			const char *name);

	vIDI::Publication<vehicle_angular_velocity_s> _vehicle_angular_velocity_pub{ORB_ID(vehicle_angular_velocity)};

	vIDI::Subscription _estimator_selector_status_sub{ORB_ID(estimator_selector_status)};
	vIDI::Subscription _estimator_sensor_bias_sub{ORB_ID(estimator_sensor_bias)};
	vIDI::Subscription _esc_status_sub{ORB_ID(esc_status)};
	vIDI::Subscription _sensor_gyro_fft_sub{ORB_ID(sensor_gyro_fft)};
	// The interval is in microseconds: parameter changes are noticed at most once a second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};

	// These three are given this work item, so once registered, a publication on their topic
	// schedules Run.
	vIDI::SubscriptionCallbackWorkItem _sensor_selection_sub{this, ORB_ID(sensor_selection)};
	vIDI::SubscriptionCallbackWorkItem _sensor_sub{this, ORB_ID(sensor_gyro)};
	vIDI::SubscriptionCallbackWorkItem _sensor_gyro_fifo_sub{this, ORB_ID(sensor_gyro_fifo)};

	calibration::Gyroscope _calibration{};

	matrix::Vector3f _bias{};
	matrix::Vector3f _angular_velocity{};
	matrix::Vector3f _angular_acceleration{};
	matrix::Vector3f _angular_velocity_raw_prev{};

	hrt_abstime _timestamp_sample_last{0};
	// Microseconds between outputs: a limit of 400 Hz corresponds to 2500.
	hrt_abstime _publish_interval_min_us{0};
	hrt_abstime _last_publish{0};

	float _filter_sample_rate_hz{NAN};

	math::LowPassFilter2p<float> _lp_filter_velocity[3] {};
	math::NotchFilter<float> _notch_filter0_velocity[3] {};
	math::NotchFilter<float> _notch_filter1_velocity[3] {};

	// Points to blocks of 3 x 12 filters, indexed by harmonic, then axis, then ESC; three
	// harmonics take 108 filters. The type does not carry the number of blocks, and a raw pointer
	// releases nothing by itself.
	NotchFilterHarmonic *_dynamic_notch_filter_esc_rpm{nullptr};
	int _esc_rpm_harmonics{0};
	uint16_t _esc_available{0};
	hrt_abstime _last_esc_rpm_notch_update[kMaxEscs] {};

	// Indexed by axis, then peak: nine filters held in the object itself, so unlike the ESC
	// notches they need no allocation.
	math::NotchFilter<float> _dynamic_notch_filter_fft[3][kMaxFftPeaks] {};
	bool _dynamic_notch_fft_available{false};

	AlphaFilter<float> _lp_filter_acceleration[3] {};

	uint32_t _selected_sensor_device_id{0};
	// Starts set, so a reset is already pending before the first sample.
	bool _reset_filters{true};
	bool _fifo_available{false};
	bool _update_sample_rate{true};

	// The first three handles have no default here and must be assigned before use; the five after
	// them start as null.
	perf_counter_t _filter_perf;
	perf_counter_t _filter_reset_perf;
	perf_counter_t _selection_changed_perf;
	perf_counter_t _dynamic_notch_filter_esc_rpm_disable_perf{nullptr};
	perf_counter_t _dynamic_notch_filter_esc_rpm_init_perf{nullptr};
	perf_counter_t _dynamic_notch_filter_esc_rpm_update_perf{nullptr};
	perf_counter_t _dynamic_notch_filter_fft_disable_perf{nullptr};
	perf_counter_t _dynamic_notch_filter_fft_update_perf{nullptr};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::IMU_GYRO_DNF_EN>) _param_imu_gyro_dnf_en,
		(ParamInt<kav::params::IMU_GYRO_DNF_HMC>) _param_imu_gyro_dnf_hmc,
		(ParamFloat<kav::params::IMU_GYRO_DNF_BW>) _param_imu_gyro_dnf_bw,
		(ParamFloat<kav::params::IMU_GYRO_DNF_MIN>) _param_imu_gyro_dnf_min,
		(ParamFloat<kav::params::IMU_GYRO_CUTOFF>) _param_imu_gyro_cutoff,
		(ParamFloat<kav::params::IMU_GYRO_NF0_FRQ>) _param_imu_gyro_nf0_frq,
		(ParamFloat<kav::params::IMU_GYRO_NF0_BW>) _param_imu_gyro_nf0_bw,
		(ParamFloat<kav::params::IMU_GYRO_NF1_FRQ>) _param_imu_gyro_nf1_frq,
		(ParamFloat<kav::params::IMU_GYRO_NF1_BW>) _param_imu_gyro_nf1_bw,
		(ParamInt<kav::params::IMU_GYRO_RATEMAX>) _param_imu_gyro_ratemax,
		(ParamFloat<kav::params::IMU_DGYRO_CUTOFF>) _param_imu_dgyro_cutoff
	)
};

} // namespace sensors
