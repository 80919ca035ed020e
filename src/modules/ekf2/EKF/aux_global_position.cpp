// Auxiliary global positions: the sources' buffers, state machines and fusion.
#include "aux_global_position.h"

#include <cmath>
#include <new>

#include "ekf.h"

using namespace estimator;
using matrix::Vector2d;
using matrix::Vector2f;
using matrix::Vector3f;

AgpSource::AgpSource(int slot) :
	_buffer(kBufferLength),
	_slot(slot)
{
}

void AgpSource::bufferData(const AuxGlobalPositionSample &sample, uint64_t time_delayed_us)
{
	const float delay_ms = (std::isfinite(_params.delay) && _params.delay > 0.f) ? _params.delay : 0.f;
	// Signed arithmetic keeps a delay longer than the timestamp from wrapping: 50000 us less 80 ms
	// is -30000 us, and the sample is dropped below.
	const int64_t time_us = static_cast<int64_t>(sample.time_us) - static_cast<int64_t>(delay_ms * 1000.f);

	if (time_us <= 0) {
		return;
	}

	AuxGlobalPositionSample delayed = sample;
	delayed.time_us = static_cast<uint64_t>(time_us);
	_buffer.push(delayed);
	// Holds the filter's delayed time rather than the sample's, so the data timeout does not
	// depend on the configured delay.
	_time_last_buffer_push = time_delayed_us;
}

// Returns true whenever a sample was taken from the buffer, even if it was not fused; the caller
// then leaves the remaining sources for a later step.
bool AgpSource::update(Ekf &ekf, const imuSample &imu_delayed)
{
	FusionSensor &fusion = ekf._fc.agp[_slot];
	fusion.available = (_params.ctrl != 0);

	AuxGlobalPositionSample sample;

	if (!_buffer.pop_first_older_than(imu_delayed.time_us, &sample)) {
		if (_state != State::kStopped && ekf.isTimedOut(_time_last_buffer_push, kDataTimeoutUs)) {
			_state = State::kStopped;
		}

		return false;
	}

	// Checked after the pop, so a disabled source still drains its buffer and has no old samples
	// waiting when it is enabled again.
	if (!fusion.enabled || !fusion.available) {
		// a source switched off no longer counts as fusing
		_state = State::kStopped;
		return true;
	}

	// innovation of the filter's position on the delayed horizon, where the sample is valid
	LatLonAlt measurement{};
	measurement.setLatLonDeg(sample.latitude, sample.longitude);
	measurement.setAltitude(sample.altitude_amsl);
	const Vector3f delta = ekf._gpos - measurement;
	const Vector2f innovation(delta(0), delta(1));

	// The larger of the configured noise and the reported accuracy counts: 0.5 m and 2 m give a
	// variance of 4, while 0.01 m or less gives 1e-4.
	const float std_dev = matrix::fmax(_params.noise, sample.eph);
	const float variance = (std_dev > 0.01f) ? std_dev * std_dev : 1e-4f;
	const Vector2f observation_variance(variance, variance);
	const Vector2f innovation_variance(variance + ekf.P(estimator::State::pos.idx, estimator::State::pos.idx),
					   variance + ekf.P(estimator::State::pos.idx + 1, estimator::State::pos.idx + 1));

	ekf.updateAidSourceStatus(_aid_src, sample.time_us, Vector2d(sample.latitude, sample.longitude),
				  observation_variance, innovation, innovation_variance, matrix::fmax(_params.gate, 1.f));

	if (Ekf::isLatLonValid(sample.latitude, sample.longitude) && ekf.control_status().flags.yaw_align) {
		if (_state != State::kActive) {
			_state = State::kStarting;

			if (ekf.global_origin_valid()) {
				// Ordinary fusion is tried first to avoid a position jump; a reset follows only if
				// that fails and the mode permits it. Otherwise the source stays in kStarting and
				// tries again with its next sample.
				if (ekf.fuseHorizontalPosition(_aid_src)) {
					_reset_counter_lat_lon = sample.lat_lon_reset_counter;
					_state = State::kActive;

				} else if (isResetAllowed(ekf)) {
					resetPosition(ekf, sample, variance);
					_state = State::kActive;
				}

			} else if (ekf.resetLatLonTo(sample.latitude, sample.longitude, variance)) {
				// the first position of any source sets the origin
				ekf.initialiseAltitudeTo(sample.altitude_amsl, sample.epv * sample.epv);
				ekf.resetAidSourceStatusZeroInnovation(_aid_src);
				_reset_counter_lat_lon = sample.lat_lon_reset_counter;
				_state = State::kActive;
			}

		} else if (ekf.global_origin_valid()) {
			ekf.fuseHorizontalPosition(_aid_src);

			// Evaluated after the fusion attempt, so a sample accepted just now already counts.
			const bool fusion_timed_out = (_aid_src.time_last_fuse == 0)
						      || ekf.isTimedOut(_aid_src.time_last_fuse, ekf.params().reset_timeout_max);

			// A changed counter means the source's own position jumped. The filter follows with a
			// reset if allowed; if not, the source stops and must pass the start logic again,
			// where the new counter is taken over.
			if (fusion_timed_out || sample.lat_lon_reset_counter != _reset_counter_lat_lon) {
				if (isResetAllowed(ekf)) {
					resetPosition(ekf, sample, variance);

				} else {
					_state = State::kStopped;
				}
			}

		} else {
			_state = State::kStopped;
		}

	} else if (_state == State::kActive) {
		_state = State::kStopped;
	}

	// The filtered ratios may be negative, so the larger magnitude of the two axes is kept.
	_test_ratio_filtered = matrix::fmax(fabsf(_aid_src.test_ratio_filtered[0]), fabsf(_aid_src.test_ratio_filtered[1]));
	return true;
}

void AgpSource::resetPosition(Ekf &ekf, const AuxGlobalPositionSample &sample, float variance)
{
	ekf.resetHorizontalPositionTo(sample.latitude, sample.longitude, Vector2f(variance, variance));
	ekf.resetAidSourceStatusZeroInnovation(_aid_src);
	_reset_counter_lat_lon = sample.lat_lon_reset_counter;
}

// Decides whether this source may move the filter's position outright; an unknown mode value never
// may.
bool AgpSource::isResetAllowed(const Ekf &ekf) const
{
	const auto &cs = ekf.control_status().flags;

	switch (static_cast<Mode>(_params.mode)) {
	case Mode::kAuto:
		// auxiliary positions (of any slot) do not count
		return !cs.gnss_pos && !cs.ev_pos && !cs.rngbcn_fusion;

	case Mode::kDeadReckoning:
		// Stricter than kAuto: velocity aiding, optical flow, or airspeed together with sideslip
		// also forbid the reset, as each limits the drift.
		return !cs.gnss_pos && !cs.gnss_vel && !cs.ev_pos && !cs.ev_vel && !cs.opt_flow && !cs.rngbcn_fusion
		       && !(cs.fuse_aspd && cs.fuse_beta);
	}

	return false;
}

AuxGlobalPosition::~AuxGlobalPosition()
{
	for (AgpSource *&source : _sources) {
		delete source;
		source = nullptr;
	}
}

bool AuxGlobalPosition::addSource(int slot)
{
	if (slot < 0 || slot >= kMaxSources) {
		return false;
	}

	// Adding an occupied slot again succeeds without a new allocation and without counting it
	// twice.
	if (_sources[slot] != nullptr) {
		return true;
	}

	AgpSource *source = new (std::nothrow) AgpSource(slot);

	if (source == nullptr) {
		return false;
	}

	if (!source->valid()) {
		delete source;
		return false;
	}

	_sources[slot] = source;
	_n_sources++;
	return true;
}

bool AuxGlobalPosition::update(Ekf &ekf, const imuSample &imu_delayed)
{
	// at most one source is fused per filter step
	for (AgpSource *source : _sources) {
		// Sources are asked in slot order, so a lower slot with a sample ready goes first; those
		// after it are not updated in this step and keep their samples buffered.
		if (source != nullptr && source->update(ekf, imu_delayed)) {
			break;
		}
	}

	return anyActive();
}

bool AuxGlobalPosition::anyActive() const
{
	for (const AgpSource *source : _sources) {
		if (source != nullptr && source->active()) {
			return true;
		}
	}

	return false;
}

float AuxGlobalPosition::testRatio() const
{
	// Stays NAN when no source is active; otherwise the worst ratio of the active ones is
	// returned.
	float ratio = NAN;

	for (const AgpSource *source : _sources) {
		if (source != nullptr && source->active()) {
			const float source_ratio = source->testRatioFiltered();
			ratio = std::isfinite(ratio) ? matrix::fmax(ratio, source_ratio) : source_ratio;
		}
	}

	return ratio;
}

bool Ekf::controlAuxGlobalPositionFusion(const imuSample &imu_delayed)
{
	if (_aux_global_position.numSources() == 0) {
		return false;
	}

	return _aux_global_position.update(*this, imu_delayed);
}

float Ekf::getAuxGlobalPositionTestRatio() const
{
	return _aux_global_position.testRatio();
}
