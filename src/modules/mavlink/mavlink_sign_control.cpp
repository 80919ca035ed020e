#include "mavlink_sign_control.h"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

#include <cerrno>
#include <cstring>

namespace
{

bool all_zero(const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		if (p[i] != 0) {
			return false;
		}
	}

	return true;
}

} // namespace

MavlinkSignControl::MavlinkSignControl() = default;

void MavlinkSignControl::start(int instance_id, mav::channel_status_s *status,
			       mav::accept_unsigned_t accept_unsigned_callback)
{
	_mavlink_status = status;
	_mavlink_signing.link_id = uint8_t(instance_id);
	_mavlink_signing.accept_unsigned_callback = accept_unsigned_callback;
	const int r = kav_mkdir(KEY_DIR, 0700);

	if (r < 0 && r != -EEXIST) {
		KAV_ERR("failed creating module storage dir: %s (%i)", KEY_DIR, r);
	}

	_started = true;
	read_key(true);
	update_signing_state();
}

bool MavlinkSignControl::read_key(bool report)
{
	_is_signing_initialized = false;
	const int fd = kav_open(KEY_FILE, KAV_O_RDONLY);

	if (fd >= 0) {
		uint8_t key[32];
		uint8_t stamp[8];
		const bool got = kav_read(fd, key, sizeof(key)) == kav_ssize_t(sizeof(key))
				 && kav_read(fd, stamp, sizeof(stamp)) == kav_ssize_t(sizeof(stamp));
		kav_close(fd);

		if (got) {
			uint64_t t = 0;

			for (int i = 7; i >= 0; --i) {
				t = (t << 8) | stamp[i];
			}

			if (t != 0 || !all_zero(key, sizeof(key))) {
				memcpy(_mavlink_signing.secret_key, key, sizeof(key));
				_mavlink_signing.timestamp = t;
				_is_signing_initialized = true;
			}
		}

		memset(key, 0, sizeof(key));

	} else if (report && fd != -ENOENT) {
		KAV_ERR("failed opening mavlink secret key file: %s (%i)", KEY_FILE, fd);
	}

	if (!_is_signing_initialized) {
		memset(_mavlink_signing.secret_key, 0, sizeof(_mavlink_signing.secret_key));
		_mavlink_signing.timestamp = 0;
	}

	return _is_signing_initialized;
}

void MavlinkSignControl::update_signing_state()
{
	if (_mavlink_status == nullptr) {
		return;
	}

	if (_is_signing_initialized) {
		_mavlink_signing.flags = mav::SIGNING_FLAG_SIGN_OUTGOING;
		_mavlink_status->signing = &_mavlink_signing;
		_mavlink_status->signing_streams = &_signing_streams;

	} else {
		_mavlink_signing.flags = 0;
		_mavlink_status->signing = nullptr;
		_mavlink_status->signing_streams = nullptr;
	}
}

void MavlinkSignControl::reload_key()
{
	if (!_started) {
		return;
	}

	read_key(false);
	update_signing_state();
}

int MavlinkSignControl::check_for_signing(const mav::message_s &msg)
{
	if (msg.msgid != mav::setup_signing_s::MSG_ID) {
		return NOT_SETUP_SIGNING;
	}

	mav::setup_signing_s setup;
	mav::decode(msg, setup);
	const bool blank = setup.initial_timestamp == 0 && all_zero(setup.secret_key, sizeof(setup.secret_key));
	int result;

	if (!blank) {
		memcpy(_mavlink_signing.secret_key, setup.secret_key, sizeof(setup.secret_key));
		_mavlink_signing.timestamp = setup.initial_timestamp;
		_is_signing_initialized = true;
		write_key_and_timestamp();
		result = KEY_ACCEPTED;

	} else if (!_is_signing_initialized) {
		result = SIGNING_DISABLED;

	} else if (!(msg.incompat_flags & mav::INCOMPAT_FLAG_SIGNED)) {
		KAV_WARN("SETUP_SIGNING blank key rejected: message must be signed");
		result = BLANK_KEY_REJECTED;

	} else {
		memset(_mavlink_signing.secret_key, 0, sizeof(_mavlink_signing.secret_key));
		_mavlink_signing.timestamp = 0;
		_is_signing_initialized = false;
		write_key_and_timestamp();
		result = SIGNING_DISABLED;
	}

	memset(&setup, 0, sizeof(setup));
	update_signing_state();
	return result;
}

void MavlinkSignControl::write_key_and_timestamp()
{
	// owner-only: the file holds the link's secret
	const int fd = kav_open(KEY_FILE, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0600);

	if (fd < 0) {
		if (fd != -ENOENT) {
			KAV_ERR("failed opening mavlink secret key file for writing: %s (%i)", KEY_FILE, fd);
		}

		return;
	}

	if (kav_write(fd, _mavlink_signing.secret_key, 32) == 32) {
		uint8_t stamp[8];

		for (int i = 0; i < 8; ++i) {
			stamp[i] = uint8_t(_mavlink_signing.timestamp >> (8 * i));
		}

		kav_write(fd, stamp, sizeof(stamp));
	}

	kav_close(fd);
}

bool MavlinkSignControl::accept_unsigned(uint32_t message_id) const
{
	if (!_is_signing_initialized) {
		return true;
	}

	switch (message_id) {
	case 0:     // HEARTBEAT
	case 109:   // RADIO_STATUS
	case 246:   // ADSB_VEHICLE
	case 247:   // COLLISION
		return true;

	default:
		return false;
	}
}
