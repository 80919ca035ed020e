#include "AM32Settings.hpp"
#include "esc_data.h"

#include <kav_platform_common/log.h>

#include <string.h>

vIDI::Publication<esc_eeprom_read_s> AM32Settings::_eeprom_read_pub{ORB_ID(esc_eeprom_read)};

bool AM32Settings::decodeInfoResponse(const uint8_t *buf, int size)
{
	if (buf == nullptr || size != getExpectedResponseSize()) {
		return false;
	}

	if (dshot_crc8(buf, kEepromSize) != buf[kEepromSize]) {
		KAV_WARN("Command Response checksum failed!");
		return false;
	}

	memcpy(_eeprom_data, buf, kEepromSize);
	_read = true;
	publish_latest();
	return true;
}

void AM32Settings::publish_latest()
{
	esc_eeprom_read_s data{};
	data.timestamp = hrt_absolute_time();
	data.firmware = esc_eeprom_read_s::FIRMWARE_AM32;
	data.index = uint8_t(_esc_index);
	data.length = kEepromSize;
	memcpy(data.data, _eeprom_data, kEepromSize);
	_eeprom_read_pub.publish(data);
}
