/*
 * Passes samples between threads under a mutex, with an eventfd as the wake-up: push adds a sample
 * and then signals, take_all clears the signal and then drains.
 */
#include "sample_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace xrce_agent
{

SampleQueue::SampleQueue() : _fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

SampleQueue::~SampleQueue()
{
	if (_fd >= 0) {
		close(_fd);
	}
}

void SampleQueue::push(Sample sample)
{
	{
		std::lock_guard<std::mutex> lock(_mutex);

		if (_samples.size() >= MAX_SAMPLES) {
			_dropped++;
			return;
		}

		_samples.push_back(std::move(sample));
	}

	const uint64_t one = 1;
	(void)!::write(_fd, &one, sizeof(one));
}

void SampleQueue::take_all(std::deque<Sample> *out)
{
	// Cleared before draining, so a push that comes in between signals again; the other order
	// could leave a sample waiting unsignalled.
	uint64_t count = 0;
	(void)!::read(_fd, &count, sizeof(count));
	std::lock_guard<std::mutex> lock(_mutex);

	while (!_samples.empty()) {
		out->push_back(std::move(_samples.front()));
		_samples.pop_front();
	}
}

uint32_t SampleQueue::dropped() const
{
	std::lock_guard<std::mutex> lock(_mutex);
	return _dropped;
}

} // namespace xrce_agent
