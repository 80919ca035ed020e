#pragma once

#include "xrce_messages.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace xrce_agent
{

// Samples the DDS readers took, handed from the DDS threads to the agent's loop. The loop waits on
// fd(), readable while samples wait. At most MAX_SAMPLES wait; newer ones beyond are dropped and
// counted.
class SampleQueue
{
public:
	static constexpr size_t MAX_SAMPLES = 1024;

	struct Sample {
		uint16_t reader_id;
		bool has_identity;
		uint8_t identity[SAMPLE_IDENTITY_SIZE];
		std::vector<uint8_t> bytes;
	};

	SampleQueue();
	~SampleQueue();

	int fd() const { return _fd; }
	bool ok() const { return _fd >= 0; }

	void push(Sample sample);

	// Moves every waiting sample into out.
	void take_all(std::deque<Sample> *out);

	uint32_t dropped() const;

private:
	mutable std::mutex _mutex;
	std::deque<Sample> _samples;
	uint32_t _dropped{0};
	int _fd{-1};
};

} // namespace xrce_agent
