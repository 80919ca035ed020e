#pragma once
// A simulated DroneCAN node that can be updated, with its own codec: it starts without a node id and
// asks for one by dynamic allocation (its 16-byte unique id in anonymous parts of 6, 6 and 4 bytes),
// then reports hardware 4.1 (board 1025) and software 1.0. On BeginFirmwareUpdate it reads the offered
// image from the file server in 256-byte file reads (each asked again after 1 s without an answer, at
// most 5 times), and when the image's descriptor names board 1025 and its size and CRC match, it
// restarts with the image's version and CRC; any other image is refused and it stays as it was.

#include <kav_devices/sim_dronecan_node.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kav::devices
{

namespace dronecan_sim
{
constexpr uint64_t kAllocationSignature = 0x0b2a812620a11d40ull;
constexpr uint64_t kBeginFirmwareUpdateSignature = 0xb7d725df72724126ull;
constexpr uint64_t kFileReadSignature = 0x8dcdca939f33f678ull;
constexpr uint64_t kAppDescriptorSignature = 0x06916864F1E4A240ull;

// CRC-64-WE of an image with the 8 bytes of its descriptor's CRC (at crc_at) taken as zeros.
uint64_t image_crc(const std::vector<uint8_t> &image, size_t crc_at);
} // namespace dronecan_sim

class SimUpdatableNode : public SimDronecanNode
{
public:
	static constexpr uint16_t kBoardId = 1025;
	static constexpr uint64_t kRequestPeriodUs = 1000000;
	static constexpr uint64_t kFollowupUs = 20000;
	static constexpr uint64_t kReadTimeoutUs = 1000000;
	static constexpr int kReadAttempts = 5;

	SimUpdatableNode(const std::vector<uint8_t> &unique_id, uint32_t bitrate);
	~SimUpdatableNode() override;

	// Starts asking for a node id.
	void start_node();
	void rx(const kav::chip::CanWireFrame &frame, bool rate_ok) override;

	uint32_t updates() const { return _updates; }
	uint32_t bad_transfers() const { return _bad; }

private:
	struct Incoming {
		uint8_t tid{0};
		bool toggle{false};
		std::vector<uint8_t> bytes;
	};

	static void on_timer(void *arg);
	void transfer(uint32_t can_id, uint8_t tid, const std::vector<uint8_t> &payload);
	void send_allocation_locked(bool first);
	void send_read_locked();
	void finish_image_locked();
	uint64_t signature_of(uint32_t can_id) const;

	kav::host::ClockEvent _timer;
	uint8_t _uid_sent{0};          // bytes of the unique id the server has echoed
	uint8_t _alloc_tid{0};
	std::map<uint32_t, Incoming> _incoming;
	// the image being read
	bool _reading{false};
	uint8_t _server{0};
	std::string _path;
	std::vector<uint8_t> _image;
	int _attempts{0};
	uint8_t _request_tid{0};
	uint32_t _updates{0};
	uint32_t _bad{0};
};

} // namespace kav::devices
