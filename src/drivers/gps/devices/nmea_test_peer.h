#pragma once
// Test support of the protocol drivers: NMEA sentences with their checksum, and a peer on the
// driver's callback that keeps what was written and the clocks it was asked to set.

#include "gps_helper.h"

#include <gtest/gtest.h>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>

#include <cstdio>
#include <string>
#include <vector>

// "$GPGGA,...": the sentence with its checksum and line end.
inline std::string nmea(const std::string &body)
{
	uint8_t cs = 0;

	for (size_t i = 1; i < body.size(); ++i) { cs ^= uint8_t(body[i]); }

	char tail[8];
	snprintf(tail, sizeof(tail), "*%02X\r\n", cs);
	return body + tail;
}

// The 8-bit Fletcher sum of the binary protocols, over bytes [from, end).
inline void fletcher8(const std::vector<uint8_t> &bytes, size_t from, uint8_t &a, uint8_t &b)
{
	a = 0;
	b = 0;

	for (size_t i = from; i < bytes.size(); ++i) {
		a = uint8_t(a + bytes[i]);
		b = uint8_t(b + a);
	}
}

struct Peer {
	std::string written;
	std::vector<timespec> clocks;

	static int callback(GPSCallbackType type, void *data1, int data2, void *user)
	{
		auto *self = static_cast<Peer *>(user);

		if (type == GPSCallbackType::writeDeviceData) {
			self->written.append(static_cast<const char *>(data1), size_t(data2));
			return data2;
		}

		if (type == GPSCallbackType::setClock) {
			self->clocks.push_back(*static_cast<const timespec *>(data1));
		}

		return type == GPSCallbackType::readDeviceData ? -1 : 0;
	}
};

// A driver on the peer with its records; feed() hands it bytes as receive() would.
template<typename Driver, int kHeadingOffsetMrad = 0>
class TextDriverTest : public ::testing::Test
{
protected:
	int feed(const std::string &bytes)
	{
		int handled = 0;

		for (char c : bytes) { handled |= driver.handleByte(uint8_t(c)); }

		return handled;
	}

	Peer peer;
	sensor_gps_s gps{};
	satellite_info_s sat{};
	Driver driver{&Peer::callback, &peer, &gps, &sat, kHeadingOffsetMrad * 1e-3f};
};
