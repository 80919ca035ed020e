#include "timesync.h"

#include <drivers/drv_hrt.h>

#include <cmath>
#include <cstdlib>

Timesync::Timesync(uint8_t source_protocol) :
	_source(source_protocol)
{
}

void Timesync::update(uint64_t now_us, int64_t remote_timestamp_ns, int64_t originate_timestamp_ns)
{
	if (remote_timestamp_ns <= 0) {
		return;
	}

	const uint64_t remote_us = static_cast<uint64_t>(remote_timestamp_ns) / 1000ULL;
	const uint64_t originate_us = static_cast<uint64_t>(originate_timestamp_ns) / 1000ULL;

	// Local midpoint of the exchange minus the remote time.
	const int64_t observed_offset = static_cast<int64_t>(now_us + originate_us - 2 * remote_us) / 2;
	const uint64_t rtt = now_us - originate_us;

	if (rtt < kMaxRttUs) {
		if (_sequence < kConvergenceWindow) {
			// Gains fall from the initial to the final value as convergence progresses.
			const double progress = static_cast<double>(_sequence) / kConvergenceWindow;
			const double p = std::exp(0.5 * (1. + 1. / (progress - 1.)));
			_filter_alpha = kAlphaGainInitial * p + kAlphaGainFinal * (1. - p);
			_filter_beta = _filter_alpha;

			add_sample(observed_offset);
			_sequence++;
			_high_deviation_count = 0;
			_high_rtt_count = 0;

		} else {
			const int64_t deviation = static_cast<int64_t>(_time_offset) - observed_offset;

			if (std::llabs(deviation) > kMaxDeviationUs) {
				// The peer restarted or its clock jumped: start again once it persists.
				if (++_high_deviation_count > kMaxConsecutiveHighDeviation) {
					reset_filter();
				}

			} else {
				_filter_alpha = kAlphaGainFinal;
				_filter_beta = kAlphaGainFinal;

				add_sample(observed_offset);
				_sequence++;
				_high_deviation_count = 0;
				_high_rtt_count = 0;
			}
		}

	} else {
		_high_rtt_count++;
	}

	timesync_status_s status{};
	status.timestamp = now_us;
	status.remote_timestamp = remote_us;
	status.observed_offset = observed_offset;
	status.estimated_offset = static_cast<int64_t>(_time_offset);
	status.round_trip_time = static_cast<uint32_t>(rtt);
	status.source_protocol = _source;
	_timesync_status_pub.publish(status);
}

uint64_t Timesync::sync_stamp(uint64_t usec) const
{
	if (_sequence < kConvergenceWindow) {
		return hrt_absolute_time();
	}

	return usec + static_cast<uint64_t>(static_cast<int64_t>(_time_offset));
}

void Timesync::add_sample(int64_t offset_us)
{
	const double sample = static_cast<double>(offset_us);

	if (_sequence == 0) {
		_time_offset = sample;
		return;
	}

	const double previous_offset = _time_offset;
	_time_offset = _filter_alpha * sample + (1. - _filter_alpha) * (previous_offset + _time_skew);
	_time_skew = _filter_beta * (_time_offset - previous_offset) + (1. - _filter_beta) * _time_skew;
}

void Timesync::reset_filter()
{
	_sequence = 0;
	_time_offset = 0.;
	_time_skew = 0.;
	_filter_alpha = kAlphaGainInitial;
	_filter_beta = kAlphaGainInitial;
	_high_deviation_count = 0;
	_high_rtt_count = 0;
}
