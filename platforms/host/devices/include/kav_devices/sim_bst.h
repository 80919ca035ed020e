#pragma once
// A simulated TBS BST telemetry device on I2C: it answers the device-info request (length 3, type
// 0x0A, command 0x04, CRC-8) written before a read with its 42-byte reply (type 0x05) and keeps the
// frames written without a read for tests, the newest 256.

#include <kav_chip/i2c_model.h>

#include <deque>
#include <vector>

namespace kav::devices
{

class SimBst : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x76;
	static constexpr size_t kReplySize = 42;

	// What the device-info reply carries.
	enum class Reply : uint8_t { Good, WrongType, LengthTooLong, LengthZero, BadCrc };

	bool write(const uint8_t *data, size_t len) override;
	bool read(uint8_t *data, size_t len) override;
	void stop() override;

	// Test hooks (big lock held).
	void set_reply(Reply reply) { _reply = reply; }
	std::vector<std::vector<uint8_t>> frames() const { return {_frames.begin(), _frames.end()}; }
	void clear_frames() { _frames.clear(); }
	unsigned info_requests() const { return _info_requests; }

private:
	bool info_request() const;

	static constexpr size_t kMaxFrames = 256;
	static constexpr size_t kMaxWrite = 64;

	Reply _reply{Reply::Good};
	std::vector<uint8_t> _written;
	bool _read{false};
	std::deque<std::vector<uint8_t>> _frames;
	unsigned _info_requests{0};
};

} // namespace kav::devices
