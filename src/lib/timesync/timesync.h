#pragma once

#include <cstdint>

// One exchange as reported on the timesync_status topic.
struct TimesyncStatus {
	static constexpr uint8_t SOURCE_PROTOCOL_UNKNOWN = 0;
	static constexpr uint8_t SOURCE_PROTOCOL_MAVLINK = 1;
	static constexpr uint8_t SOURCE_PROTOCOL_DDS = 2;

	uint64_t timestamp;        // local time of the report (us)
	uint64_t remote_timestamp; // peer time of the exchange (us)
	int64_t observed_offset;   // offset seen in this exchange (us)
	int64_t estimated_offset;  // filtered offset (us)
	uint32_t round_trip_time;  // us
	uint8_t source_protocol;
};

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

	explicit Timesync(uint8_t source_protocol = TimesyncStatus::SOURCE_PROTOCOL_UNKNOWN);

	// An answer arrived at now_us; remote_timestamp_ns is the peer's clock in its answer,
	// originate_timestamp_ns the local send time of the request as echoed by the peer.
	void update(uint64_t now_us, int64_t remote_timestamp_ns, int64_t originate_timestamp_ns);

	// A remote time stamp (us) in local time; the current local time until the filter has converged.
	uint64_t sync_stamp(uint64_t usec) const;

	void reset_filter();

	double offset_us() const { return _time_offset; }
	uint32_t sequence() const { return _sequence; }
	bool converged() const { return _sequence >= kConvergenceWindow; }

	// The last report and the number of reports so far (the timesync_status publication).
	const TimesyncStatus &status() const { return _status; }
	uint32_t status_count() const { return _status_count; }

private:
	void add_sample(int64_t offset_us);
	void publish_status(const TimesyncStatus &status);

	uint32_t _sequence{0};
	double _time_offset{0.};
	double _time_skew{0.};
	double _filter_alpha{kAlphaGainInitial};
	double _filter_beta{kAlphaGainInitial};
	uint32_t _high_deviation_count{0};
	uint32_t _high_rtt_count{0};
	uint8_t _source;

	TimesyncStatus _status{};
	uint32_t _status_count{0};
};
