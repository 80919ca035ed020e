/*
 * Turns the selected gyro's samples into filtered angular velocity and angular acceleration. Run
 * takes in parameters, sensor selection, sample rate and bias, resets the filters if one of these
 * asked for it, tunes the dynamic notches, then filters the queued messages and publishes at most
 * one result. The data come either as FIFO batches, which are preferred, or as single samples.
 * Filtering is done on uncalibrated values, and calibration and bias are applied only on
 * publication, so a filter reset has to convert the last output back. _reset_filters and
 * _update_sample_rate carry requests from the update methods to Run.
 */
#include "VehicleAngularVelocity.hpp"
#include "../primary_estimator_bias.hpp"
#include "scale_counts.hpp"

#include <kav_platform_common/fma_clones.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <float.h>
#include <initializer_list>
#include <math.h>
#include <new>
#include <stdlib.h>

using matrix::Vector3f;

namespace sensors
{

namespace
{
// Age limit of 3 s for ESC and FFT reports. Ages are tested as timestamp plus limit against now,
// because the unsigned difference now minus timestamp would wrap for a report stamped just after
// now was taken.
constexpr hrt_abstime kStale = 3000000;
constexpr float kTwoPi = 6.2831853f;

template<typename T>
T clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }
} // namespace

VehicleAngularVelocity::VehicleAngularVelocity() :
	ModuleParams(nullptr),
	ScheduledWorkItem("vehicle_angular_velocity", kav::wq_configurations::rate_ctrl),
	_filter_perf(perf_alloc(PC_ELAPSED, "vehicle_angular_velocity: gyro filter")),
	_filter_reset_perf(perf_alloc(PC_COUNT, "vehicle_angular_velocity: gyro filter reset")),
	_selection_changed_perf(perf_alloc(PC_COUNT, "vehicle_angular_velocity: gyro selection changed"))
{
	_vehicle_angular_velocity_pub.advertise();
}

VehicleAngularVelocity::~VehicleAngularVelocity()
{
	// Has to come first, since Run uses the notch array and the counters released below.
	Stop();
	delete[] _dynamic_notch_filter_esc_rpm;

	for (perf_counter_t c : {_filter_perf, _filter_reset_perf, _selection_changed_perf,
				 _dynamic_notch_filter_esc_rpm_disable_perf, _dynamic_notch_filter_esc_rpm_init_perf,
				 _dynamic_notch_filter_esc_rpm_update_perf, _dynamic_notch_filter_fft_disable_perf,
				 _dynamic_notch_filter_fft_update_perf}) {
		perf_free(c);
	}
}

bool VehicleAngularVelocity::Start()
{
	// Loads the parameters before a sensor is bound, so the first samples already meet the
	// configured filters.
	ParametersUpdate(true);

	if (!_sensor_selection_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	// Without a bound sensor no sample callback can start the work item, so the first Run is
	// scheduled here; from then on Run reschedules itself.
	if (!SensorSelectionUpdate(hrt_absolute_time(), true)) {
		ScheduleNow();
	}

	return true;
}

void VehicleAngularVelocity::Stop()
{
	_sensor_sub.unregisterCallback();
	_sensor_gyro_fifo_sub.unregisterCallback();
	_sensor_selection_sub.unregisterCallback();
	Deinit();
}

// Reverses CalibrateAndPublish: the bias is added back before the calibration is undone, in the
// opposite order. The filters can then start from the last output, expressed in the uncalibrated
// frame of the sensor now in use. Before the first publication, or if the result is not finite, it
// is zero.
Vector3f VehicleAngularVelocity::GetResetAngularVelocity() const
{
	if (_last_publish != 0) {
		const Vector3f v = _calibration.Uncorrect(_angular_velocity + _bias);

		if (v.isAllFinite()) {
			return v;
		}
	}

	return Vector3f{};
}

Vector3f VehicleAngularVelocity::GetResetAngularAcceleration() const
{
	if (_last_publish != 0) {
		// The acceleration was only rotated for publication, so the inverse rotation is enough.
		const Vector3f a = calibration::InverseOrZero(_calibration.rotation()) * _angular_acceleration;

		if (a.isAllFinite()) {
			return a;
		}
	}

	return Vector3f{};
}

void VehicleAngularVelocity::ResetFilters(hrt_abstime now)
{
	// Both values are taken from the last output, so filters that start from them continue it
	// without a jump, also after a change of sensor.
	const Vector3f velocity = GetResetAngularVelocity();
	const Vector3f acceleration = GetResetAngularAcceleration();
	const float rate = _filter_sample_rate_hz;
	const float dgyro_cutoff = _param_imu_dgyro_cutoff.get();

	for (int axis = 0; axis < 3; axis++) {
		_lp_filter_velocity[axis].set_cutoff_frequency(rate, _param_imu_gyro_cutoff.get());
		_lp_filter_velocity[axis].reset(velocity(axis));

		_notch_filter0_velocity[axis].setParameters(rate, _param_imu_gyro_nf0_frq.get(), _param_imu_gyro_nf0_bw.get());
		_notch_filter0_velocity[axis].reset();
		_notch_filter1_velocity[axis].setParameters(rate, _param_imu_gyro_nf1_frq.get(), _param_imu_gyro_nf1_bw.get());
		_notch_filter1_velocity[axis].reset();

		// The cutoff has to lie below half the sample rate. At 8000 Hz and a cutoff of 30 Hz the
		// filter gets a step of 0.125 ms and a time constant of about 5.3 ms.
		if (dgyro_cutoff > 0.f && rate > 0.f && isfinite(rate) && dgyro_cutoff < rate / 2.f) {
			_lp_filter_acceleration[axis].setParameters(1.f / rate, 1.f / (kTwoPi * dgyro_cutoff));
			_lp_filter_acceleration[axis].reset(acceleration(axis));

		} else {
			// With alpha 1 each update replaces the state, so the derivative passes unfiltered.
			_lp_filter_acceleration[axis].setParameters(1.f, 0.f);
			_lp_filter_acceleration[axis].setAlpha(1.f);
			_lp_filter_acceleration[axis].reset(acceleration(axis));
		}
	}

	// The notch coefficients depend on the sample rate, so they are forced to be computed again
	// even if no new report came in.
	if (_dynamic_notch_filter_esc_rpm != nullptr && (_param_imu_gyro_dnf_en.get() & 1)) {
		UpdateDynamicNotchEscRpm(now, true);
	}

	if (_param_imu_gyro_dnf_en.get() & 2) {
		UpdateDynamicNotchFFT(now, true);
	}

	// The first difference after a reset is taken against this value. If it stayed at zero, a
	// steady 0.5 rad/s at 8000 Hz would show up as an acceleration of 4000 rad/s^2.
	_angular_velocity_raw_prev = velocity;
	_reset_filters = false;
	perf_count(_filter_reset_perf);
}

// Looks up the measured rates of the selected gyro in vehicle_imu_status. The return value says
// whether a usable rate is held, which can also be an earlier one, so a missing or implausible
// record does not stop a FIFO sensor whose rate came from its own messages.
bool VehicleAngularVelocity::UpdateSampleRate()
{
	for (uint8_t i = 0; i < 4; i++) {
		vIDI::Subscription status_sub{ORB_ID(vehicle_imu_status), i};
		vehicle_imu_status_s status{};

		if (!status_sub.copy(&status) || status.gyro_device_id == 0 || status.gyro_device_id != _selected_sensor_device_id) {
			continue;
		}

		const float sample_rate = status.gyro_raw_rate_hz;
		const float publish_rate = status.gyro_rate_hz;

		if (!(isfinite(sample_rate) && sample_rate > 10.f && sample_rate < 10000.f
		      && isfinite(publish_rate) && publish_rate > 0.f)) {
			break;
		}

		// Changes of up to 1 % do not reset the filters: from 8000 to 8050 Hz is 0.6 %, to 8100 Hz
		// is 1.2 %. While the held rate is NAN this is NAN too and fails every comparison, hence
		// the separate isfinite tests.
		const float change = fabsf(sample_rate - _filter_sample_rate_hz) / sample_rate;

		if (_update_sample_rate || !(_filter_sample_rate_hz > FLT_EPSILON) || change > 0.01f
		    || !isfinite(_filter_sample_rate_hz)) {
			if (change > 0.01f || !isfinite(_filter_sample_rate_hz)) {
				_reset_filters = true;
			}

			_filter_sample_rate_hz = sample_rate;
			_update_sample_rate = false;

			if (_param_imu_gyro_ratemax.get() > 0) {
				const float configured_interval_us = 1e6f / float(_param_imu_gyro_ratemax.get());
				const float publish_interval_us = 1e6f / publish_rate;
				// computed wide and clamped before it is narrowed (a slow publisher must not wrap to 0)
				const long n = lroundf(configured_interval_us / publish_interval_us);

				// With a limit of 400 Hz (2500 us) and a sensor publishing at 800 Hz (1250 us), n
				// is 2 and the callback comes on every second message. The upper limits equal the
				// number of messages that Run takes in one cycle, 4 from the FIFO and 8 single
				// ones.
				if (_fifo_available) {
					_sensor_gyro_fifo_sub.set_required_updates(uint8_t(clamp<long>(n, 1, 4)));

				} else {
					_sensor_sub.set_required_updates(uint8_t(clamp<long>(n, 1, 8)));
				}

				// Half a sensor interval is taken off so that timing jitter does not cost a whole
				// message: in the same example 2500 - 625 = 1875 us, which rejects a sample after
				// 1250 us and accepts one after 2500 us.
				_publish_interval_min_us = hrt_abstime(clamp<long>(lroundf(configured_interval_us - publish_interval_us / 2.f),
									  125, 10000));

			} else {
				_sensor_gyro_fifo_sub.set_required_updates(1);
				_sensor_sub.set_required_updates(1);
				_publish_interval_min_us = 0;
			}
		}

		break;
	}

	return isfinite(_filter_sample_rate_hz) && _filter_sample_rate_hz > 0.f;
}

// Tries up to four instances of a topic and binds the first one with an id, data no older than a
// second and the wanted device; wanted 0 accepts any device. The previous source stays registered,
// so the caller has to unregister the other subscription.
template<typename T>
bool VehicleAngularVelocity::BindSensor(const orb_metadata *meta, vIDI::SubscriptionCallbackWorkItem &sub,
					uint32_t wanted, hrt_abstime now, const char *name)
{
	for (uint8_t i = 0; i < 4; i++) {
		vIDI::Subscription probe{meta, i};
		T msg{};

		if (!probe.advertised() || !probe.copy(&msg) || msg.timestamp == 0 || msg.device_id == 0
		    || now > msg.timestamp + 1000000 || (wanted != 0 && msg.device_id != wanted)) {
			continue;
		}

		if (!(sub.ChangeInstance(i) && sub.registerCallback())) {
			KAV_ERR("unable to register callback for %s:%u %lu", name, unsigned(i), (unsigned long)msg.device_id);
			continue;
		}

		_calibration.set_device_id(msg.device_id);
		_selected_sensor_device_id = msg.device_id;
		_reset_filters = true;
		_update_sample_rate = true;
		// The old bias belongs to another device, and the old sample time to another stream. A
		// zero time makes Run derive the first step from the sample rate.
		_bias.setZero();
		_timestamp_sample_last = 0;
		perf_count(_selection_changed_perf);
		return true;
	}

	return false;
}

// Picks the gyro to use and binds it, and returns true only when a sensor was bound. Without force
// it acts only on a new selection message or while no sensor is bound.
bool VehicleAngularVelocity::SensorSelectionUpdate(hrt_abstime now, bool force)
{
	if (!(_sensor_selection_sub.updated() || force || _selected_sensor_device_id == 0)) {
		return false;
	}

	sensor_selection_s selection{};
	_sensor_selection_sub.copy(&selection);
	uint32_t wanted = selection.gyro_device_id;

	uint32_t first = 0;
	bool found = false;

	for (uint8_t i = 0; i < 4; i++) {
		vIDI::Subscription status_sub{ORB_ID(vehicle_imu_status), i};
		vehicle_imu_status_s status{};

		if (status_sub.copy(&status) && status.timestamp != 0 && now < status.timestamp + 1000000
		    && status.gyro_device_id != 0) {
			// first keeps the first gyro with a status less than a second old, and found tells
			// whether the requested one is among these. A requested gyro without fresh status is
			// replaced by first.
			first = first == 0 ? status.gyro_device_id : first;
			found |= status.gyro_device_id == wanted;
		}
	}

	if (wanted == 0 || !found) {
		wanted = first;
	}

	// A forced call goes on even if the id is unchanged, so that a stalled subscription is set up
	// again.
	if (!force && wanted == _selected_sensor_device_id) {
		return false;
	}

	// FIFO data are tried first, since they hold the full sample rate. Only one source stays
	// registered, as Run reads just the one named by _fifo_available.
	if (BindSensor<sensor_gyro_fifo_s>(ORB_ID(sensor_gyro_fifo), _sensor_gyro_fifo_sub, wanted, now, "sensor_gyro_fifo")) {
		_sensor_sub.unregisterCallback();
		_fifo_available = true;
		vIDI::Subscription probe{ORB_ID(sensor_gyro_fifo), _sensor_gyro_fifo_sub.get_instance()};
		sensor_gyro_fifo_s fifo{};
		probe.copy(&fifo);
		// dt is the sample spacing in microseconds: 125 gives 8000 Hz. Filtering can therefore
		// start before any status record has arrived.
		_filter_sample_rate_hz = fifo.dt > 0.f ? 1e6f / fifo.dt : NAN;
		return true;
	}

	if (BindSensor<sensor_gyro_s>(ORB_ID(sensor_gyro), _sensor_sub, wanted, now, "sensor_gyro")) {
		_sensor_gyro_fifo_sub.unregisterCallback();
		_fifo_available = false;
		// A single sample does not tell its rate, so Run waits until UpdateSampleRate finds one.
		_filter_sample_rate_hz = NAN;
		return true;
	}

	if (wanted != 0) {
		KAV_ERR("unable to find or subscribe to selected sensor (%lu)", (unsigned long)wanted);
	}

	// Id 0 makes Run return early, so no data are filtered without a known device.
	_selected_sensor_device_id = 0;
	return false;
}

void VehicleAngularVelocity::SensorBiasUpdate(bool force)
{
	const bool forced = force;
	estimator_sensor_bias_s bias;   // read only after a copy, which writes all of it

	if (UpdatePrimaryEstimatorBias(_estimator_selector_status_sub, _estimator_sensor_bias_sub, forced, &bias)) {
		// A bias estimated for another gyro must not be subtracted from this one, so it counts as
		// zero.
		_bias = bias.gyro_device_id == _selected_sensor_device_id ? Vector3f{bias.gyro_bias} : Vector3f{};

	} else if (forced) {
		_bias.setZero();   // no record to copy
	}
}

void VehicleAngularVelocity::DisableDynamicNotchEscRpm()
{
	if (_dynamic_notch_filter_esc_rpm == nullptr) {
		return;
	}

	for (int h = 0; h < _esc_rpm_harmonics; h++) {
		for (int axis = 0; axis < 3; axis++) {
			for (int esc = 0; esc < kMaxEscs; esc++) {
				_dynamic_notch_filter_esc_rpm[h][axis][esc].disable();
				perf_count(_dynamic_notch_filter_esc_rpm_disable_perf);
			}
		}
	}

	// FilterAngularVelocity goes by this mask, so clearing it takes all ESC notches out of the
	// path while the array stays allocated for later use.
	_esc_available = 0;
}

void VehicleAngularVelocity::DisableDynamicNotchFFT()
{
	if (!_dynamic_notch_fft_available) {
		return;
	}

	for (auto &axis : _dynamic_notch_filter_fft) {
		for (auto &notch : axis) {
			notch.disable();
			perf_count(_dynamic_notch_filter_fft_disable_perf);
		}
	}

	_dynamic_notch_fft_available = false;
}

void VehicleAngularVelocity::ParametersUpdate(bool force)
{
	if (!(force || _parameter_update_sub.updated())) {
		return;
	}

	parameter_update_s update{};
	_parameter_update_sub.copy(&update);

	// Taken before updateParams overwrites the values, because switching a notch on or off needs a
	// filter reset as well.
	const bool nf0_enabled_prev = _param_imu_gyro_nf0_frq.get() > 0.f && _param_imu_gyro_nf0_bw.get() > 0.f;
	const bool nf1_enabled_prev = _param_imu_gyro_nf1_frq.get() > 0.f && _param_imu_gyro_nf1_bw.get() > 0.f;
	updateParams();
	const bool nf0_enabled = _param_imu_gyro_nf0_frq.get() > 0.f && _param_imu_gyro_nf0_bw.get() > 0.f;
	const bool nf1_enabled = _param_imu_gyro_nf1_frq.get() > 0.f && _param_imu_gyro_nf1_bw.get() > 0.f;
	_calibration.ParametersUpdate();

	if (_param_imu_gyro_ratemax.get() < 1) {
		param_reset_no_notification(_param_imu_gyro_ratemax.handle());
		const int32_t invalid = _param_imu_gyro_ratemax.get();
		_param_imu_gyro_ratemax.update();
		KAV_WARN("IMU_GYRO_RATEMAX invalid (%ld), resetting to default %ld)", long(invalid),
			 long(_param_imu_gyro_ratemax.get()));
	}

	const int32_t ratemax = _param_imu_gyro_ratemax.get();
	// A value of 20 is raised to 50 here, whereas 0 or a negative one was already replaced by the
	// default above.
	const int32_t clamped = clamp<int32_t>(ratemax, 50, 10000);

	if (clamped != ratemax) {
		KAV_WARN("IMU_GYRO_RATEMAX updated %ld -> %lu", long(ratemax), (unsigned long)clamped);
		_param_imu_gyro_ratemax.commit_no_notification(clamped);
	}

	for (int axis = 0; axis < 3; axis++) {
		if (fabsf(_lp_filter_velocity[axis].get_cutoff_freq() - _param_imu_gyro_cutoff.get()) > 0.01f) {
			_reset_filters = true;
		}

		const struct {
			bool prev, now;
			const math::NotchFilter<float> &notch;
			float frq, bw;
		} notches[2] {
			{nf0_enabled_prev, nf0_enabled, _notch_filter0_velocity[axis], _param_imu_gyro_nf0_frq.get(), _param_imu_gyro_nf0_bw.get()},
			{nf1_enabled_prev, nf1_enabled, _notch_filter1_velocity[axis], _param_imu_gyro_nf1_frq.get(), _param_imu_gyro_nf1_bw.get()},
		};

		for (const auto &n : notches) {
			// Changed settings of a notch that is off and stays off do not matter, so they cause
			// no reset. Differences of up to 0.01 Hz are ignored.
			if (n.prev != n.now || (n.now && (fabsf(n.notch.getNotchFreq() - n.frq) > 0.01f
							  || fabsf(n.notch.getBandwidth() - n.bw) > 0.01f))) {
				_reset_filters = true;
			}
		}

		if (fabsf(_lp_filter_acceleration[axis].getCutoffFreq() - _param_imu_dgyro_cutoff.get()) > 0.01f) {
			_reset_filters = true;
		}
	}

	// The parameter is a bit mask: bit 0 enables the notches that follow ESC speed, bit 1 those
	// that follow FFT peaks.
	if (_param_imu_gyro_dnf_en.get() & 1) {
		const int harmonics = clamp<int32_t>(_param_imu_gyro_dnf_hmc.get(), 1, 10);

		// The array has one entry per harmonic, so a new count needs a new array. The count and
		// the mask are cleared along with it, so that nothing indexes the freed memory.
		if (_dynamic_notch_filter_esc_rpm != nullptr && harmonics != _esc_rpm_harmonics) {
			delete[] _dynamic_notch_filter_esc_rpm;
			_dynamic_notch_filter_esc_rpm = nullptr;
			_esc_rpm_harmonics = 0;
			_esc_available = 0;
		}

		if (_dynamic_notch_filter_esc_rpm == nullptr) {
			// A failed allocation gives nullptr instead of an exception. The methods that use the
			// array test for it, and the gyro then runs without ESC notches.
			_dynamic_notch_filter_esc_rpm = new (std::nothrow) NotchFilterHarmonic[harmonics];

			if (_dynamic_notch_filter_esc_rpm != nullptr) {
				_esc_rpm_harmonics = harmonics;

				if (_dynamic_notch_filter_esc_rpm_disable_perf == nullptr) {
					_dynamic_notch_filter_esc_rpm_disable_perf = perf_alloc(PC_COUNT,
							"vehicle_angular_velocity: gyro dynamic notch filter ESC RPM disable");
					_dynamic_notch_filter_esc_rpm_init_perf = perf_alloc(PC_COUNT,
							"vehicle_angular_velocity: gyro dynamic notch filter ESC RPM init");
					_dynamic_notch_filter_esc_rpm_update_perf = perf_alloc(PC_COUNT,
							"vehicle_angular_velocity: gyro dynamic notch filter ESC RPM update");
				}

			} else {
				_esc_rpm_harmonics = 0;
				perf_free(_dynamic_notch_filter_esc_rpm_disable_perf);
				perf_free(_dynamic_notch_filter_esc_rpm_init_perf);
				perf_free(_dynamic_notch_filter_esc_rpm_update_perf);
				_dynamic_notch_filter_esc_rpm_disable_perf = nullptr;
				_dynamic_notch_filter_esc_rpm_init_perf = nullptr;
				_dynamic_notch_filter_esc_rpm_update_perf = nullptr;
			}
		}

	} else {
		DisableDynamicNotchEscRpm();
	}

	if (_param_imu_gyro_dnf_en.get() & 2) {
		if (_dynamic_notch_filter_fft_disable_perf == nullptr) {
			_dynamic_notch_filter_fft_disable_perf = perf_alloc(PC_COUNT,
					"vehicle_angular_velocity: gyro dynamic notch filter FFT disable");
			_dynamic_notch_filter_fft_update_perf = perf_alloc(PC_COUNT,
					"vehicle_angular_velocity: gyro dynamic notch filter FFT update");
		}

	} else {
		DisableDynamicNotchFFT();
	}
}

// Moves the notches to the harmonics of each motor's rotation rate and retires those of ESCs that
// fell silent. axis_init limits the disturbance: once a notch on an axis was started in this call,
// others on that axis that would also start, or would move by a bandwidth or more, wait for a
// later call.
void VehicleAngularVelocity::UpdateDynamicNotchEscRpm(hrt_abstime now, bool force)
{
	const bool enabled = _dynamic_notch_filter_esc_rpm != nullptr && (_param_imu_gyro_dnf_en.get() & 1);

	if (!enabled || !(force || _esc_status_sub.updated())) {
		return;
	}

	bool axis_init[3] {false, false, false};
	esc_status_s esc_status{};

	if (_esc_status_sub.copy(&esc_status) && now < esc_status.timestamp + kStale && esc_status.esc_count > 0) {
		const float bw = _param_imu_gyro_dnf_bw.get();
		const float freq_min = fmaxf(bw, _param_imu_gyro_dnf_min.get());
		const int count = esc_status.esc_count < kMaxEscs ? esc_status.esc_count : kMaxEscs;

		for (int esc = 0; esc < count; esc++) {
			const esc_report_s &report = esc_status.esc[esc];
			// A turning motor counts as online even if its flag is not set.
			const bool online = (esc_status.esc_online_flags & (1u << esc)) || report.esc_rpm != 0;

			if (!online || now >= report.timestamp + kStale) {
				continue;
			}

			const float rpm_hz = float(abs(report.esc_rpm)) / 60.f;
			// For an ESC that was not in use the notches are written even if the frequency has
			// hardly changed.
			const bool force_update = force || !(_esc_available & (1u << esc));

			for (int h = 0; h < _esc_rpm_harmonics; h++) {
				// Each harmonic has its own lower limit, so at low speed the notches do not gather
				// at one frequency. With a minimum of 25 Hz and a bandwidth of 15 Hz the limits
				// are 25, 32.5 and 40 Hz: 600 rpm (10 Hz) gives exactly these, while 3000 rpm
				// gives 50, 100 and 150 Hz.
				const float frequency = fmaxf(float(h + 1) * rpm_hz, freq_min + float(h) * 0.5f * bw);

				for (int axis = 0; axis < 3; axis++) {
					math::NotchFilter<float> &notch = _dynamic_notch_filter_esc_rpm[h][axis][esc];
					const float change = fabsf(notch.getNotchFreq() - frequency);

					if (axis_init[axis] && (!notch.initialized() || change >= notch.getBandwidth())) {
						continue;
					}

					if (change > 0.1f || force_update) {
						const bool was_initialised = notch.initialized();

						if (notch.setParameters(_filter_sample_rate_hz, frequency, bw)) {
							perf_count(_dynamic_notch_filter_esc_rpm_update_perf);

							if (!was_initialised) {
								perf_count(_dynamic_notch_filter_esc_rpm_init_perf);
								axis_init[axis] = true;
							}
						}
					}
				}
			}

			_esc_available |= uint16_t(1u << esc);
			_last_esc_rpm_notch_update[esc] = report.timestamp;
		}
	}

	// ESCs that stopped reporting: one notch per axis and call is disabled
	for (int esc = 0; esc < kMaxEscs; esc++) {
		if (!(_esc_available & (1u << esc)) || now <= _last_esc_rpm_notch_update[esc] + kStale) {
			continue;
		}

		bool in_use = false;

		for (int h = _esc_rpm_harmonics - 1; h >= 0; h--) {
			for (int axis = 0; axis < 3; axis++) {
				math::NotchFilter<float> &notch = _dynamic_notch_filter_esc_rpm[h][axis][esc];

				if (notch.getNotchFreq() > 0.f) {
					if (notch.initialized() && !axis_init[axis]) {
						notch.disable();
						perf_count(_dynamic_notch_filter_esc_rpm_disable_perf);
						axis_init[axis] = true;
					}

					in_use |= notch.getNotchFreq() > 0.f;
				}
			}
		}

		// The bit stays set until the last notch of this ESC is off, because FilterAngularVelocity
		// applies all of an ESC's notches by this one bit.
		if (!in_use) {
			_esc_available &= uint16_t(~(1u << esc));
		}
	}
}

void VehicleAngularVelocity::UpdateDynamicNotchFFT(hrt_abstime now, bool force)
{
	if (!(_param_imu_gyro_dnf_en.get() & 2) || !(force || _sensor_gyro_fft_sub.updated())) {
		return;
	}

	sensor_gyro_fft_s fft{};

	// Peaks are used only if they come from the same gyro, are fresh and were computed at nearly
	// the same sample rate: at 8000 Hz the difference has to be below 160 Hz. Otherwise the
	// frequencies would not fit the filtered data, and all FFT notches are switched off.
	if (_sensor_gyro_fft_sub.copy(&fft) && fft.device_id == _selected_sensor_device_id && now < fft.timestamp + kStale
	    && fabsf(fft.sensor_sample_rate_hz - _filter_sample_rate_hz) < 0.02f * _filter_sample_rate_hz) {
		const float bandwidth = clamp(fft.resolution_hz, 8.f, 30.f);
		const float *peaks[3] {fft.peak_frequencies_x, fft.peak_frequencies_y, fft.peak_frequencies_z};

		for (int axis = 0; axis < 3; axis++) {
			for (int peak = 0; peak < kMaxFftPeaks; peak++) {
				math::NotchFilter<float> &notch = _dynamic_notch_filter_fft[axis][peak];
				const float frequency = peaks[axis][peak];

				// A NaN peak fails this test as well, so its notch is switched off like that of a
				// peak at or below 10 Hz.
				if (frequency > 10.f) {
					if (force || !_dynamic_notch_fft_available || !notch.initialized()
					    || fabsf(notch.getNotchFreq() - frequency) > 0.1f) {
						notch.setParameters(_filter_sample_rate_hz, frequency, bandwidth);
						perf_count(_dynamic_notch_filter_fft_update_perf);
					}

					_dynamic_notch_fft_available = true;

				} else if (notch.getNotchFreq() > 0.f) {
					notch.disable();
					perf_count(_dynamic_notch_filter_fft_disable_perf);
				}
			}
		}

	} else {
		DisableDynamicNotchFFT();
	}
}

// Filters the batch in place, because UpdateDerivative needs every filtered sample afterwards, and
// returns the last one for publication. n has to be at least 1.
Vector3f VehicleAngularVelocity::FilterAngularVelocity(AxisSamples &data, int n)
{
	for (int axis = 0; axis < 3; axis++) {
		if (_dynamic_notch_filter_esc_rpm != nullptr) {
			for (int esc = 0; esc < kMaxEscs; esc++) {
				if (_esc_available & (1u << esc)) {
					for (int h = 0; h < _esc_rpm_harmonics; h++) {
						_dynamic_notch_filter_esc_rpm[h][axis][esc].applyArray(data[axis], n);
					}
				}
			}
		}

		if (_dynamic_notch_fft_available) {
			for (int peak = kMaxFftPeaks - 1; peak >= 0; peak--) {
				_dynamic_notch_filter_fft[axis][peak].applyArray(data[axis], n);
			}
		}

		_notch_filter0_velocity[axis].applyArray(data[axis], n);
		_notch_filter1_velocity[axis].applyArray(data[axis], n);
	}

	// the axes' low-pass recursions side by side (three independent chains of latency), on copies that
	// stay in registers
	math::LowPassFilter2p<float> lp[3] {_lp_filter_velocity[0], _lp_filter_velocity[1], _lp_filter_velocity[2]};

	for (int s = 0; s < n; s++) {
		for (int axis = 0; axis < 3; axis++) {
			data[axis][s] = lp[axis].apply(data[axis][s]);
		}
	}

	// Without this copy back the next batch would start from old filter states.
	for (int axis = 0; axis < 3; axis++) {
		_lp_filter_velocity[axis] = lp[axis];
	}

	return Vector3f{data[0][n - 1], data[1][n - 1], data[2][n - 1]};
}

// A clone for chips with fused multiply-add inlines the filter's fma instead of calling the library's
// (the same exact result; the file is built without contraction, so no other operation changes).
KAV_FMA_CLONES
void VehicleAngularVelocity::UpdateDerivative(const AxisSamples &data, int n, float inverse_dt)
{
	// the previous samples and the filter states stay in registers over the batch (named copies, not arrays),
	// the axes' recursions side by side
	AlphaFilter<float> lp0{_lp_filter_acceleration[0]};
	AlphaFilter<float> lp1{_lp_filter_acceleration[1]};
	AlphaFilter<float> lp2{_lp_filter_acceleration[2]};
	float prev0 = _angular_velocity_raw_prev(0);
	float prev1 = _angular_velocity_raw_prev(1);
	float prev2 = _angular_velocity_raw_prev(2);

	// Each difference is taken between neighbouring samples: 0.100 followed by 0.101 rad/s at 8000
	// Hz gives 8 rad/s^2. The last sample is kept in _angular_velocity_raw_prev, so the first
	// difference of the next batch joins on without a gap.
	for (int s = 0; s < n; s++) {
		lp0.update((data[0][s] - prev0) * inverse_dt);
		lp1.update((data[1][s] - prev1) * inverse_dt);
		lp2.update((data[2][s] - prev2) * inverse_dt);
		prev0 = data[0][s];
		prev1 = data[1][s];
		prev2 = data[2][s];
	}

	_lp_filter_acceleration[0] = lp0;
	_lp_filter_acceleration[1] = lp1;
	_lp_filter_acceleration[2] = lp2;
	_angular_velocity_raw_prev(0) = prev0;
	_angular_velocity_raw_prev(1) = prev1;
	_angular_velocity_raw_prev(2) = prev2;
}

bool VehicleAngularVelocity::CalibrateAndPublish(hrt_abstime timestamp_sample, const Vector3f &angular_velocity,
		const Vector3f &angular_acceleration)
{
	// A sample that comes too early is only left unpublished; the filters have already taken it
	// in.
	if (timestamp_sample < _last_publish + _publish_interval_min_us) {
		return false;
	}

	_angular_velocity = _calibration.Correct(angular_velocity) - _bias;
	_angular_acceleration = _calibration.rotation() * angular_acceleration;

	vehicle_angular_velocity_s out{};
	out.timestamp_sample = timestamp_sample;
	_angular_velocity.copyTo(out.xyz);
	_angular_acceleration.copyTo(out.xyz_derivative);
	out.timestamp = hrt_absolute_time();
	_vehicle_angular_velocity_pub.publish(out);

	// The mark advances by one interval and is then kept between the sample time less one interval
	// and the sample time. With an interval of 1875 us and the mark at 10000, a sample at 12500
	// gives 11875; after a gap, a sample at 50000 gives 48125, so no burst follows. A nonzero mark
	// also tells the reset getters that an output exists.
	const hrt_abstime next = _last_publish + _publish_interval_min_us;
	const hrt_abstime lo = timestamp_sample > _publish_interval_min_us ? timestamp_sample - _publish_interval_min_us : 0;
	_last_publish = next < lo ? lo : (next > timestamp_sample ? timestamp_sample : next);
	return true;
}

void VehicleAngularVelocity::Run()
{
	perf_begin(_filter_perf);
	// Scheduled before the early returns, so that Run comes back within 10 ms even if no sample
	// arrives or a step below gives up.
	ScheduleDelayed(10000);
	const hrt_abstime now = hrt_absolute_time();

	ParametersUpdate();
	const bool selection_updated = SensorSelectionUpdate(now);

	if (_selected_sensor_device_id == 0) {
		// no sensor bound (a device without id is never used): nothing to filter
		perf_end(_filter_perf);
		return;
	}

	if ((selection_updated || _update_sample_rate) && !UpdateSampleRate()) {
		perf_end(_filter_perf);
		return;
	}

	// Calibration and bias have to be current before ResetFilters, which uses both to convert the
	// last output back.
	_calibration.SensorCorrectionsUpdate(selection_updated);
	SensorBiasUpdate(selection_updated);

	if (_reset_filters) {
		// The flag stays set here, so the reset is made up for as soon as a rate is known.
		if (!(isfinite(_filter_sample_rate_hz) && _filter_sample_rate_hz > 0.f)) {
			perf_end(_filter_perf);
			return;
		}

		ResetFilters(now);
	}

	if (_dynamic_notch_filter_esc_rpm != nullptr && (_param_imu_gyro_dnf_en.get() & 1)) {
		UpdateDynamicNotchEscRpm(now);
	}

	if (_param_imu_gyro_dnf_en.get() & 2) {
		UpdateDynamicNotchFFT(now);
	}

	bool published = false;

	if (_fifo_available) {
		for (int i = 0; i < 4 && !published; i++) {
			sensor_gyro_fifo_s fifo;   // a successful update writes all of it

			if (!_sensor_gyro_fifo_sub.update(&fifo)) {
				break;
			}

			// More samples than kMaxSamples would overrun the arrays, and a dt that is zero or NaN
			// would spoil the derivative. Such a message is dropped whole.
			if (!(fifo.dt > 0.f) || fifo.samples < 1 || fifo.samples > kMaxSamples || !isfinite(fifo.scale)) {
				continue;
			}

			const int n = fifo.samples;
			const float inverse_dt = 1e6f / fifo.dt;
			const int16_t *raw[3] {fifo.x, fifo.y, fifo.z};
			AxisSamples data;

			static_assert(kMaxSamples % 8 == 0 && sizeof(fifo.x) == kMaxSamples * sizeof(int16_t), "whole groups");

			for (int axis = 0; axis < 3; axis++) {
				scale_counts(raw[axis], n, fifo.scale, data[axis]);
			}

			const Vector3f velocity = FilterAngularVelocity(data, n);
			UpdateDerivative(data, n, inverse_dt);
			const Vector3f acceleration{_lp_filter_acceleration[0].getState(), _lp_filter_acceleration[1].getState(),
						    _lp_filter_acceleration[2].getState()};

			// Each queued message goes through the filters to keep their states continuous, but
			// only the newest is published.
			if (!_sensor_gyro_fifo_sub.updated()) {
				published = CalibrateAndPublish(fifo.timestamp_sample, velocity, acceleration);
			}
		}

	} else {
		for (int i = 0; i < 8 && !published; i++) {
			sensor_gyro_s gyro;   // a successful update writes all of it

			if (!_sensor_sub.update(&gyro)) {
				break;
			}

			if (!(isfinite(gyro.x) && isfinite(gyro.y) && isfinite(gyro.z))) {
				continue;
			}

			// For the first sample, or when time does not advance, one nominal period is assumed:
			// at 1000 Hz the previous time is set 1000 us back. This also keeps the unsigned
			// difference below from wrapping.
			if (_timestamp_sample_last == 0 || _timestamp_sample_last >= gyro.timestamp_sample) {
				_timestamp_sample_last = gyro.timestamp_sample - hrt_abstime(1e6f / _filter_sample_rate_hz);
			}

			const float dt = float(gyro.timestamp_sample - _timestamp_sample_last) * 1e-6f;
			// The step is limited to between 20 us and 20 ms, so a gap of 0.1 s uses 50 and not
			// 10.
			const float inverse_dt = dt < 2e-5f ? 50000.f : (dt > 0.02f ? 50.f : 1.f / dt);
			_timestamp_sample_last = gyro.timestamp_sample;

			AxisSamples data;
			data[0][0] = gyro.x;
			data[1][0] = gyro.y;
			data[2][0] = gyro.z;
			const Vector3f velocity = FilterAngularVelocity(data, 1);
			UpdateDerivative(data, 1, inverse_dt);
			const Vector3f acceleration{_lp_filter_acceleration[0].getState(), _lp_filter_acceleration[1].getState(),
						    _lp_filter_acceleration[2].getState()};

			if (!_sensor_sub.updated()) {
				published = CalibrateAndPublish(gyro.timestamp_sample, velocity, acceleration);
			}
		}
	}

	// After half a second without output the binding is forced again, so that another gyro with
	// fresh status can take over from a silent one. The flags set by BindSensor carry the rate
	// lookup and the filter reset into the next Run.
	if (!published && now > _last_publish + 500000) {
		SensorSelectionUpdate(now, true);
	}

	perf_end(_filter_perf);
}

void VehicleAngularVelocity::PrintStatus()
{
	KAV_INFO_RAW("[vehicle_angular_velocity] selected sensor: %lu, rate: %.1f Hz %s, estimated bias: [%.5f %.5f %.5f]\n",
		     (unsigned long)_selected_sensor_device_id, double(_filter_sample_rate_hz), _fifo_available ? "FIFO" : "",
		     double(_bias(0)), double(_bias(1)), double(_bias(2)));
	_calibration.PrintStatus();

	for (perf_counter_t c : {_filter_perf, _filter_reset_perf, _selection_changed_perf,
				 _dynamic_notch_filter_esc_rpm_disable_perf, _dynamic_notch_filter_esc_rpm_init_perf,
				 _dynamic_notch_filter_esc_rpm_update_perf, _dynamic_notch_filter_fft_disable_perf,
				 _dynamic_notch_filter_fft_update_perf}) {
		// The counters of the dynamic notches exist only once their feature has been enabled.
		if (c != nullptr) {
			perf_print_counter(c);
		}
	}
}

} // namespace sensors
