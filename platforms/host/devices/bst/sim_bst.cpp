/*
 * Plays a bus device that records what is written and answers one kind of request. Written bytes
 * gather in _written; read() replies to a valid info request and gives zeros otherwise. stop()
 * ends the transaction: bytes that were not followed by a read are kept as a frame, and the state
 * is cleared for the next one.
 */
#include <kav_devices/sim_bst.h>

#include <kav_devices/crc8_d5.h>

#include <cstring>

namespace kav::devices
{

bool SimBst::write(const uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len && _written.size() < kMaxWrite; i++) {
		_written.push_back(data[i]);
	}

	return true;
}

bool SimBst::info_request() const
{
	return _written.size() == 4 && _written[0] == 3 && _written[1] == 0x0A && _written[2] == 0x04
	       && _written[3] == crc8_d5(&_written[1], 2);
}

bool SimBst::read(uint8_t *data, size_t len)
{
	uint8_t reply[kReplySize] {};

	if (info_request()) {
		_info_requests++;
		// length, type, hardware id (4), firmware id (2), name length, name (32), CRC
		reply[0] = uint8_t(kReplySize - 1);
		reply[1] = _reply == Reply::WrongType ? 0x06 : 0x05;
		const uint8_t ids[6] {0x00, 0x00, 0x4B, 0x41, 0x01, 0x02};
		memcpy(&reply[2], ids, sizeof(ids));
		const char name[] = "KAV BST SINK";
		reply[8] = uint8_t(sizeof(name) - 1);
		memcpy(&reply[9], name, sizeof(name) - 1);
		reply[kReplySize - 1] = crc8_d5(&reply[1], kReplySize - 2);

		// Length faults are applied after the CRC, which starts at the type byte, so they leave it
		// valid.
		if (_reply == Reply::LengthTooLong) {
			reply[0] = uint8_t(kReplySize);

		} else if (_reply == Reply::LengthZero) {
			reply[0] = 0;

		} else if (_reply == Reply::BadCrc) {
			reply[kReplySize - 1] ^= 0x5A;
		}
	}

	for (size_t i = 0; i < len; i++) {
		data[i] = i < sizeof(reply) ? reply[i] : 0;
	}

	_read = true;
	return true;
}

void SimBst::stop()
{
	if (!_read && !_written.empty()) {
		// The oldest frame makes room, so the queue holds the latest kMaxFrames.
		if (_frames.size() == kMaxFrames) {
			_frames.pop_front();
		}

		_frames.push_back(_written);
	}

	_written.clear();
	_read = false;
}

} // namespace kav::devices
