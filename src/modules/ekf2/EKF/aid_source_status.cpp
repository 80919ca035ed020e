/*
 * Computes the innovation statistics of an aiding source and decides whether its sample passes the
 * gate. The 2d and 3d overloads unpack their vectors into plain arrays, the 1d ones wrap the
 * record in a view, and all end in the shared templates, which work element by element. What
 * carries over between calls lives in the record itself: its timestamp_sample decides whether the
 * low-pass filters continue or restart. An update leaves the record marked as not fused, while a
 * reset marks it as fused with zero innovation.
 */
#include "ekf.h"

using namespace estimator;

namespace
{
// Low-pass coefficient of the innovation statistics: time constant 0.5 s, step limited to [0.001, 1] s.
float innovationFilterAlpha(uint64_t time_prev_us, uint64_t time_us)
{
	// time_us must be later than time_prev_us, else the unsigned difference wraps to a huge step.
	// A step of 0.1 s gives 0.1 / 0.6 = 0.17; the constants below are the same formula at the
	// limits, 0.001 / 0.501 and 1 / 1.5.
	const float dt = static_cast<float>(time_us - time_prev_us) * 1e-6f;

	if (dt < 0.001f) {
		return 0.0019960082f;
	}

	if (dt > 1.f) {
		return 0.6666667f;
	}

	return matrix::constrain(dt / (dt + 0.5f), 0.f, 1.f);
}

float sign(float x)
{
	return (x > 0.f) ? 1.f : ((x < 0.f) ? -1.f : 0.f);
}

// One element of a record; returns true when it fails the test.
bool updateElement(float alpha, bool continuation, float innovation, float innovation_variance, float gate,
		   float &test_ratio_out, float &test_ratio_filtered, float &innovation_filtered)
{
	// The squared innovation relative to the gate: with gate 3 and variance 1 an innovation of 3
	// gives 1 and still passes, 4 gives 16 / 9 = 1.78 and fails.
	const float test_ratio = innovation * innovation / (gate * gate * innovation_variance);

	if (continuation) {
		// Filtered with the sign of the innovation, so a lasting bias builds up while errors of
		// alternating sign cancel.
		test_ratio_filtered += alpha * (sign(innovation) * test_ratio - test_ratio_filtered);

		// Without this, one NaN would stay in the filter for good, since the new value is built on
		// the old one.
		if (!std::isfinite(test_ratio_filtered)) {
			test_ratio_filtered = test_ratio;
		}

		innovation_filtered += alpha * (innovation - innovation_filtered);

		if (!std::isfinite(innovation_filtered)) {
			innovation_filtered = innovation;
		}

		// beyond two gate widths: keep the filtered values bounded
		if (test_ratio > 4.f) {
			test_ratio_filtered = matrix::constrain(test_ratio_filtered, -4.f, 4.f);
			// A test ratio of 4 corresponds to an innovation of this size; with gate 3 and
			// variance 1 it is 6.
			const float innov_limit = 2.f * gate * sqrtf(innovation_variance);
			innovation_filtered = matrix::constrain(innovation_filtered, -innov_limit, innov_limit);
		}

	} else {
		test_ratio_filtered = test_ratio;
		innovation_filtered = innovation;
	}

	test_ratio_out = test_ratio;

	// The negated comparison makes a NaN ratio fail too, as test_ratio <= 1 is false for it.
	return !(test_ratio <= 1.f) || !std::isfinite(innovation) || !std::isfinite(innovation_variance)
	       || !std::isfinite(test_ratio);
}

template <typename Record, typename Observation, int N>
void updateRecord(Record &status, uint64_t timestamp_sample, const Observation *observation,
		  const float *observation_variance, const float *innovation, const float *innovation_variance, float gate)
{
	// A new record (timestamp 0) or a sample not newer than the last one restarts the filters at
	// the present values. This needs the previous timestamp, so timestamp_sample is overwritten
	// only at the end.
	const bool continuation = status.timestamp_sample != 0 && status.timestamp_sample < timestamp_sample;
	const float alpha = continuation ? innovationFilterAlpha(status.timestamp_sample, timestamp_sample) : 0.f;

	bool rejected = false;

	for (int i = 0; i < N; i++) {
		// One bad element rejects the whole sample, but |= still runs the call for the later ones;
		// a short-circuiting || would leave their statistics stale.
		rejected |= updateElement(alpha, continuation, innovation[i], innovation_variance[i], gate,
					  status.test_ratio[i], status.test_ratio_filtered[i], status.innovation_filtered[i]);
		status.observation[i] = observation[i];
		status.observation_variance[i] = observation_variance[i];
		status.innovation[i] = innovation[i];
		status.innovation_variance[i] = innovation_variance[i];
	}

	status.innovation_rejected = rejected;
	// Computing the statistics is not a fusion, so time_last_fuse keeps its value here.
	status.fused = false;
	status.timestamp_sample = timestamp_sample;
}

template <typename Record, int N>
void resetRecordZeroInnovation(Record &status, uint64_t time_us)
{
	for (int i = 0; i < N; i++) {
		status.innovation[i] = 0.f;
		status.innovation_filtered[i] = 0.f;
		status.innovation_variance[i] = status.observation_variance[i];
		status.test_ratio[i] = 0.f;
		status.test_ratio_filtered[i] = 0.f;
	}

	// timestamp_sample is left alone, so if it is set, a newer sample continues the filters from
	// these zeros.
	status.innovation_rejected = false;
	status.fused = true;
	status.time_last_fuse = time_us;
}

// 1d records hold scalars: view them as one-element arrays
struct Record1dView {
	// References and pointers into the caller's record: what the templates write goes straight
	// there, and the view must not outlive it.
	uint64_t &timestamp_sample;
	uint64_t &time_last_fuse;
	float *observation;
	float *observation_variance;
	float *innovation;
	float *innovation_filtered;
	float *innovation_variance;
	float *test_ratio;
	float *test_ratio_filtered;
	bool &innovation_rejected;
	bool &fused;
};

Record1dView view(estimator_aid_source1d_s &s)
{
	return Record1dView{s.timestamp_sample, s.time_last_fuse, &s.observation, &s.observation_variance, &s.innovation,
			    &s.innovation_filtered, &s.innovation_variance, &s.test_ratio, &s.test_ratio_filtered,
			    s.innovation_rejected, s.fused};
}
} // namespace

void Ekf::updateAidSourceStatus(estimator_aid_source1d_s &status, uint64_t timestamp_sample, float observation,
				float observation_variance, float innovation, float innovation_variance,
				float innovation_gate) const
{
	Record1dView record = view(status);
	updateRecord<Record1dView, float, 1>(record, timestamp_sample, &observation, &observation_variance, &innovation,
					     &innovation_variance, innovation_gate);
}

void Ekf::updateAidSourceStatus(estimator_aid_source2d_s &status, uint64_t timestamp_sample,
				const matrix::Vector2d &observation, const matrix::Vector2f &observation_variance,
				const matrix::Vector2f &innovation, const matrix::Vector2f &innovation_variance,
				float innovation_gate) const
{
	const double obs[2] {observation(0), observation(1)};
	const float obs_var[2] {observation_variance(0), observation_variance(1)};
	const float innov[2] {innovation(0), innovation(1)};
	const float innov_var[2] {innovation_variance(0), innovation_variance(1)};
	updateRecord<estimator_aid_source2d_s, double, 2>(status, timestamp_sample, obs, obs_var, innov, innov_var,
			innovation_gate);
}

void Ekf::updateAidSourceStatus(estimator_aid_source2d_s &status, uint64_t timestamp_sample,
				const matrix::Vector2f &observation, const matrix::Vector2f &observation_variance,
				const matrix::Vector2f &innovation, const matrix::Vector2f &innovation_variance,
				float innovation_gate) const
{
	updateAidSourceStatus(status, timestamp_sample, matrix::Vector2d(observation(0), observation(1)),
			      observation_variance, innovation, innovation_variance, innovation_gate);
}

void Ekf::updateAidSourceStatus(estimator_aid_source3d_s &status, uint64_t timestamp_sample,
				const matrix::Vector3f &observation, const matrix::Vector3f &observation_variance,
				const matrix::Vector3f &innovation, const matrix::Vector3f &innovation_variance,
				float innovation_gate) const
{
	const float obs[3] {observation(0), observation(1), observation(2)};
	const float obs_var[3] {observation_variance(0), observation_variance(1), observation_variance(2)};
	const float innov[3] {innovation(0), innovation(1), innovation(2)};
	const float innov_var[3] {innovation_variance(0), innovation_variance(1), innovation_variance(2)};
	updateRecord<estimator_aid_source3d_s, float, 3>(status, timestamp_sample, obs, obs_var, innov, innov_var,
			innovation_gate);
}

void Ekf::updateVerticalPositionAidStatus(estimator_aid_source1d_s &aid_src, const uint64_t time_us,
		const float observation, const float observation_variance, const float innovation_gate) const
{
	// The observation counts downwards, hence the minus on the altitude: at 100 m an observation
	// of -98 gives an innovation of -2.
	const float innovation = -_gpos.altitude() - observation;
	const float innovation_variance = P(8, 8) + observation_variance;

	updateAidSourceStatus(aid_src, time_us, observation, observation_variance, innovation, innovation_variance,
			      innovation_gate);

	// with bad vertical accelerometer data height observations are clipped, never rejected
	if (_fault_status.flags.bad_acc_vertical && aid_src.innovation_rejected) {
		// Clips to the edge of the gate: gate 3 and variance 4 allow 6, so an innovation of 10
		// becomes 6. The test ratio and the filtered values keep the result from before the
		// clipping.
		const float innov_limit = innovation_gate * sqrtf(aid_src.innovation_variance);
		aid_src.innovation = matrix::constrain(aid_src.innovation, -innov_limit, innov_limit);
		aid_src.innovation_rejected = false;
	}
}

void Ekf::resetAidSourceStatusZeroInnovation(estimator_aid_source1d_s &status) const
{
	Record1dView record = view(status);
	resetRecordZeroInnovation<Record1dView, 1>(record, _time_delayed_us);
}

void Ekf::resetAidSourceStatusZeroInnovation(estimator_aid_source2d_s &status) const
{
	resetRecordZeroInnovation<estimator_aid_source2d_s, 2>(status, _time_delayed_us);
}

void Ekf::resetAidSourceStatusZeroInnovation(estimator_aid_source3d_s &status) const
{
	resetRecordZeroInnovation<estimator_aid_source3d_s, 3>(status, _time_delayed_us);
}
