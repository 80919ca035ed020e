#pragma once
// The settings block of one ESC as its firmware answers the ESC-info command.

#include <stdint.h>

class ESCSettingsInterface
{
public:
	virtual ~ESCSettingsInterface() = default;
	// Decodes a complete answer; true when it was good (and published).
	virtual bool decodeInfoResponse(const uint8_t *buf, int size) = 0;
	virtual int getExpectedResponseSize() const = 0;
	virtual void publish_latest() = 0;
	// Whether a good block has been read since start.
	virtual bool settingsRead() const = 0;
};
