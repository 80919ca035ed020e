#pragma once
// AM32 ESC settings: the 48-byte block of the ESC-info answer, published as esc_eeprom_read.

#include "ESCSettingsInterface.hpp"

#include <vidi/Publication.hpp>
#include <vidi/topics/esc_eeprom_read.h>

class AM32Settings : public ESCSettingsInterface
{
public:
	static constexpr int kEepromSize = 48;

	explicit AM32Settings(int esc_index) : _esc_index(esc_index) {}

	bool decodeInfoResponse(const uint8_t *buf, int size) override;
	int getExpectedResponseSize() const override { return kEepromSize + 1; }
	void publish_latest() override;
	bool settingsRead() const override { return _read; }

private:
	int _esc_index;
	bool _read{false};
	uint8_t _eeprom_data[kEepromSize] {};

	static vIDI::Publication<esc_eeprom_read_s> _eeprom_read_pub;
};
