#pragma once
// The signing state of one link: the key from the SD card, SETUP_SIGNING, and which unsigned
// messages are still accepted while signing is on.

#include <mavlink_channel.h>

#include <cstdint>

class MavlinkSignControl
{
public:
	static constexpr const char *KEY_DIR = "/fs/microsd/mavlink";
	static constexpr const char *KEY_FILE = "/fs/microsd/mavlink/mavlink-signing-key.bin";

	// Results of check_for_signing.
	static constexpr int NOT_SETUP_SIGNING = 0;
	static constexpr int KEY_ACCEPTED = 1;
	static constexpr int SIGNING_DISABLED = 2;
	static constexpr int BLANK_KEY_REJECTED = 3;

	MavlinkSignControl();
	MavlinkSignControl(const MavlinkSignControl &) = delete;
	MavlinkSignControl &operator=(const MavlinkSignControl &) = delete;

	void start(int instance_id, mav::channel_status_s *status, mav::accept_unsigned_t accept_unsigned_callback);
	int check_for_signing(const mav::message_s &msg);
	void reload_key();
	bool accept_unsigned(uint32_t message_id) const;
	bool signing_on() const { return _is_signing_initialized; }
	void write_key_and_timestamp();

private:
	bool read_key(bool report);
	void update_signing_state();

	mav::signing_s _mavlink_signing{};
	mav::signing_streams_s _signing_streams{};
	mav::channel_status_s *_mavlink_status{nullptr};
	bool _is_signing_initialized{false};
	bool _started{false};
};
