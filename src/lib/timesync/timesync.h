#pragma once

#include <cstdint>

#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/timesync_status.h>

// Estimates the offset between a peer's clock and the local high-resolution clock from
// request/response exchanges: local time = remote time + offset.
class Timesync
{
public:
	static constexpr uint32_t kConvergenceWindow = 500;       // samples
	static constexpr uint64_t kMaxRttUs = 10000;
	static constexpr int64_t kMaxDeviationUs = 100000;        // after convergence
	static constexpr uint32_t kMaxConsecutiveHighDeviation = 10;
	static constexpr double kAlphaGainInitial = 0.05;
	static constexpr double kAlphaGainFinal = 0.003;

	explicit Timesync(uint8_t source_protocol = timesync_status_s::SOURCE_PROTOCOL_UNKNOWN);

	// An answer arrived at now_us; remote_timestamp_ns is the peer's clock in its answer,
	// originate_timestamp_ns the local send time of the request as echoed by the peer.
	void update(uint64_t now_us, int64_t remote_timestamp_ns, int64_t originate_timestamp_ns);

	// A remote time stamp (us) in local time; the current local time until the filter has converged.
	uint64_t sync_stamp(uint64_t usec) const;

	void reset_filter();

	double offset_us() const { return _time_offset; }
	uint32_t sequence() const { return _sequence; }
	bool converged() const { return _sequence >= kConvergenceWindow; }

private:
	void add_sample(int64_t offset_us);

	// Every exchange is reported; each object takes its own instance.
	vIDI::PublicationMulti<timesync_status_s> _timesync_status_pub{ORB_ID(timesync_status)};

	uint32_t _sequence{0};
	double _time_offset{0.};
	double _time_skew{0.};
	double _filter_alpha{kAlphaGainInitial};
	double _filter_beta{kAlphaGainInitial};
	uint32_t _high_deviation_count{0};
	uint32_t _high_rtt_count{0};
	uint8_t _source;
};
