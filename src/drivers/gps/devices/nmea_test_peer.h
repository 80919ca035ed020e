#pragma once
// Test support of the protocol drivers: NMEA sentences with their checksum, and a peer on the
// driver's callback that keeps what was written and the clocks it was asked to set.

#include "gps_helper.h"

#include <gtest/gtest.h>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>

#include <cstdio>
#include <type_traits>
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

// A driver on the peer with its records, made with whichever of the drivers' constructors it has.
template<typename Driver>
Driver makeDriver(Peer &peer, sensor_gps_s &gps, satellite_info_s &sat, float heading_offset)
{
	if constexpr (std::is_constructible_v<Driver, GPSCallbackPtr, void *, sensor_gps_s *, satellite_info_s *, float>) {
		return Driver(&Peer::callback, &peer, &gps, &sat, heading_offset);

	} else if constexpr (std::is_constructible_v<Driver, GPSCallbackPtr, void *, sensor_gps_s *, satellite_info_s *>) {
		return Driver(&Peer::callback, &peer, &gps, &sat);

	} else {
		return Driver(&Peer::callback, &peer, &gps);
	}
}

// feed() hands a text driver bytes as receive() would; feed(bytes) a binary one, giving the bits of
// its results (a binary driver's bool as bit 0).
template<typename Driver, int kHeadingOffsetMrad = 0>
class DriverTest : public ::testing::Test
{
protected:
	int feed(const std::string &bytes)
	{
		int handled = 0;

		for (char c : bytes) { handled |= driver.handleByte(uint8_t(c)); }

		return handled;
	}

	int feed(const std::vector<uint8_t> &bytes)
	{
		return feedTo(driver, bytes);
	}

	static int feedTo(Driver &d, const std::vector<uint8_t> &bytes)
	{
		int handled = 0;

		for (uint8_t b : bytes) { handled |= int(d.parseChar(b)); }

		return handled;
	}

	// Bad input before good frames: nothing taken from it, the good frames decoded after it, and the
	// bad ones counted (one more at most: a cut frame may take the start of the next one).
	struct BadInput {
		const char *what;
		std::vector<uint8_t> before;
		uint32_t bad;
	};

	void expectResync(const std::vector<BadInput> &cases, const std::vector<uint8_t> &good, uint8_t fix_type)
	{
		for (const BadInput &c : cases) {
			Driver fresh = makeDriver<Driver>(peer, gps, sat, 0.f);
			gps = {};
			EXPECT_EQ(feedTo(fresh, c.before), 0) << c.what;
			EXPECT_EQ(gps.timestamp, 0u) << c.what << ": a fix from it";
			int handled = 0;

			for (int k = 0; k < 3; ++k) { handled |= feedTo(fresh, good); }

			EXPECT_EQ(handled & 1, 1) << c.what << ": no resync";
			EXPECT_GE(fresh.badFrames(), c.bad) << c.what;
			EXPECT_LE(fresh.badFrames(), c.bad + 1) << c.what;
			EXPECT_EQ(gps.fix_type, fix_type) << c.what;
		}
	}

	Peer peer;
	sensor_gps_s gps{};
	satellite_info_s sat{};
	Driver driver = makeDriver<Driver>(peer, gps, sat, kHeadingOffsetMrad * 1e-3f);
};
