// Auxiliary global positions: up to four outside position sources, one configuration slot, sample buffer,
// state machine and aid-source record each. The module feeds the samples and publishes the records.
#pragma once

#include <cstdint>

#include <vidi/topics/estimator_aid_source2d.h>

#include "common.h"
#include "ring_buffer.h"

class Ekf;

namespace estimator
{
struct AuxGlobalPositionSample {
	uint64_t time_us{0};    // time of validity on the delayed horizon
	uint8_t id{0};
	double latitude{0.0};   // degrees
	double longitude{0.0};  // degrees
	float altitude_amsl{0.f};
	float eph{0.f};
	float epv{0.f};
	uint8_t lat_lon_reset_counter{0};
};
} // namespace estimator

class AgpSource
{
public:
	enum class State : uint8_t { kStopped = 0, kStarting = 1, kActive = 2 };
	enum class Mode : int32_t { kAuto = 0, kDeadReckoning = 1 };

	// The slot's parameters; these values apply while the parameters cannot be read.
	struct Params {
		int32_t ctrl{0};
		int32_t mode{static_cast<int32_t>(Mode::kAuto)};
		float delay{0.f};     // ms
		float noise{10.f};    // m
		float gate{3.f};
	};

	static constexpr uint8_t kBufferLength = 20;
	static constexpr uint64_t kDataTimeoutUs = 5000000;

	explicit AgpSource(int slot);

	bool valid() const { return _buffer.valid(); }
	int slot() const { return _slot; }

	void setParams(const Params &params) { _params = params; }
	const Params &params() const { return _params; }

	// Stores a sample stamped with the source's time of the fix (us); the slot delay is taken off here.
	void bufferData(const estimator::AuxGlobalPositionSample &sample, uint64_t time_delayed_us);

	// One pass of the state machine; true when it took a sample from its buffer.
	bool update(Ekf &ekf, const estimator::imuSample &imu_delayed);

	bool isResetAllowed(const Ekf &ekf) const;

	State state() const { return _state; }
	bool active() const { return _state == State::kActive; }
	const estimator_aid_source2d_s &aidSource() const { return _aid_src; }
	float testRatioFiltered() const { return _test_ratio_filtered; }

private:
	void resetPosition(Ekf &ekf, const estimator::AuxGlobalPositionSample &sample, float variance);

	TimestampedRingBuffer<estimator::AuxGlobalPositionSample> _buffer;
	State _state{State::kStopped};
	estimator_aid_source2d_s _aid_src{};
	float _test_ratio_filtered{0.f};
	uint64_t _time_last_buffer_push{0};
	uint8_t _reset_counter_lat_lon{0};
	const int _slot;
	Params _params{};
};

class AuxGlobalPosition
{
public:
	static constexpr int kMaxSources = estimator::MAX_AGP_INSTANCES;

	AuxGlobalPosition() = default;
	~AuxGlobalPosition();

	AuxGlobalPosition(const AuxGlobalPosition &) = delete;
	AuxGlobalPosition &operator=(const AuxGlobalPosition &) = delete;

	// Creates the source of a slot (once); false for a bad slot or when it cannot be allocated.
	bool addSource(int slot);

	AgpSource *source(int slot) { return (slot >= 0 && slot < kMaxSources) ? _sources[slot] : nullptr; }
	const AgpSource *source(int slot) const { return (slot >= 0 && slot < kMaxSources) ? _sources[slot] : nullptr; }
	int numSources() const { return _n_sources; }

	// Serves the sources in slot order; the first that takes a sample ends the pass. True while any is active.
	bool update(Ekf &ekf, const estimator::imuSample &imu_delayed);

	bool anyActive() const;
	// The largest filtered test ratio of the active sources (NaN when none is active).
	float testRatio() const;

private:
	AgpSource *_sources[kMaxSources] {};
	uint8_t _n_sources{0};
};
