// The version messages of the link.

#include "mavlink_main.h"

#include <kav_platform_common/board_identity.h>
#include <lib/parameters/param.h>
#include <lib/version/version.h>

#include <cstring>

namespace
{

// The board's USB identifiers.
constexpr uint16_t BOARD_VENDOR_ID = 0x1209;
constexpr uint16_t BOARD_PRODUCT_ID = 0x5751;

// Writes the lowest byte first whatever the byte order of the processor: 0x0102 gives 2, 1 and six
// zeros.
void put_u64(uint8_t out[8], uint64_t v)
{
	for (int i = 0; i < 8; ++i) {
		out[i] = uint8_t(v >> (8 * i));
	}
}

} // namespace

bool Mavlink::send_autopilot_capabilities()
{
	vIDI::Subscription status_sub{ORB_ID(vehicle_status)};
	vehicle_status_s status;

	// The status only serves as a gate, as its content is not used: until one can be copied,
	// nothing is sent and the caller gets false.
	if (!status_sub.copy(&status)) {
		return false;
	}

	mav::autopilot_version_s msg{};
	msg.capabilities = 0xE8FF;   // mission float/int, param float/bytewise, command int, FTP, setpoints,
	// termination, MAVLink 2, fence, rally
	const param_t mnt_mode_in = param_find_no_notification("MNT_MODE_IN");
	int32_t mode_in = 0;

	// The parameter may not exist, so the lookup is tested before the read; if either fails, the
	// gimbal bit stays clear.
	if (mnt_mode_in != PARAM_INVALID && param_get(mnt_mode_in, &mode_in) == 0 && mode_in == 4) {
		msg.capabilities |= 0x40000;   // gimbal manager
	}

	msg.flight_sw_version = kav_firmware_version();
	msg.middleware_sw_version = kav_firmware_version();
	msg.os_sw_version = kav_os_version();
	msg.board_version = kav_board_version();
	msg.vendor_id = BOARD_VENDOR_ID;
	msg.product_id = BOARD_PRODUCT_ID;
	const uint64_t fw = kav_firmware_version_binary();
	put_u64(msg.flight_custom_version, fw);
	const uint32_t vendor = kav_firmware_vendor_version();
	// Must come after put_u64, as it replaces the first three bytes of the hash with the upper
	// three of the vendor version; 0x01020300 gives 3, 2, 1. The lowest vendor byte is not sent.
	msg.flight_custom_version[0] = uint8_t(vendor >> 8);
	msg.flight_custom_version[1] = uint8_t(vendor >> 16);
	msg.flight_custom_version[2] = uint8_t(vendor >> 24);
	put_u64(msg.middleware_custom_version, fw);
	// Clears the same three bytes, so the two custom versions share bytes 3 to 7.
	memset(msg.middleware_custom_version, 0, 3);
	put_u64(msg.os_custom_version, kav_os_version_binary());
	uuid_uint32_t uid;
	board_get_uuid32(uid);
	// The cast comes before the shift, since a 32-bit value cannot be shifted by 32.
	msg.uid = uint64_t(uid[1]) << 32 | uid[2];
	kav_guid_t guid;
	board_get_kav_guid(guid);
	memcpy(msg.uid2, guid, sizeof(msg.uid2));
	return send(msg);
}

void Mavlink::send_protocol_version()
{
	mav::protocol_version_s msg{};
	// Versions are sent in hundredths, so 2.0 would be 200, between the limits below.
	msg.version = uint16_t(_protocol_version * 100);
	msg.min_version = 100;
	msg.max_version = 203;
	put_u64(msg.library_version_hash, kav_mavlink_lib_version_binary());
	send(msg);
}
