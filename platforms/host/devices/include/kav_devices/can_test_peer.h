#pragma once
// A bus node for tests: sends the frames queued in out (retrying until acknowledged), keeps what it
// hears with the time it heard it, counts the frames it could not sample.

#include <kav_chip/can_wire.h>
#include <kav_host/lockstep.h>

#include <deque>
#include <vector>

namespace kav::devices
{

class CanTestPeer : public kav::chip::CanBusNode
{
public:
	explicit CanTestPeer(uint32_t rate) : rate(rate) {}

	uint32_t bitrate() const override { return rate; }

	bool tx_head(kav::chip::CanWireFrame &f) override
	{
		if (out.empty()) {
			return false;
		}

		f = out.front();
		return true;
	}

	void tx_done(TxResult r) override
	{
		if (r == TxResult::Ok) {
			sent_at.push_back(kav::host::now());
			out.pop_front();
		}
	}

	void rx(const kav::chip::CanWireFrame &f, bool ok) override
	{
		if (ok) {
			heard.push_back(f);
			heard_at.push_back(kav::host::now());

		} else {
			errors++;
		}
	}

	uint32_t rate;
	std::deque<kav::chip::CanWireFrame> out;
	std::vector<kav::chip::CanWireFrame> heard;
	std::vector<uint64_t> heard_at;
	std::vector<uint64_t> sent_at;
	unsigned errors{0};
};

} // namespace kav::devices
