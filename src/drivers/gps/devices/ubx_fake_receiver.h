/*
 * Bytes the driver writes enter through callback(), are cut into whole frames by onWrite() and
 * kept in sent, and each frame queues its reply in rx, where the driver's next read finds it.
 * Clock, RTCM, relative position and survey-in callbacks are copied into their own vectors for
 * tests to inspect. The user pointer given to the driver must be this object.
 */
#pragma once
// Test support of the UBX driver: frames with their checksum, and a fake receiver on the driver's
// callback that acknowledges every frame and answers the MON-VER poll as an M9 (unit tests, fuzzer).

#include "ubx.h"

#include <vidi/topics/sensor_gnss_relative.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

// The eight extra bytes are two sync bytes, class, id, a little-endian length and two checksum
// bytes. A 92-byte payload gives 100 bytes, with length 0x5C 0x00 and the checksum at 98 and 99.
inline std::vector<uint8_t> frame(uint8_t cls, uint8_t id, const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> f(payload.size() + 8, 0);
	f[0] = 0xB5;
	f[1] = 0x62;
	f[2] = cls;
	f[3] = id;
	f[4] = uint8_t(payload.size() & 0xFF);
	f[5] = uint8_t(payload.size() >> 8);
	std::copy(payload.begin(), payload.end(), f.begin() + 6);
	uint8_t a = 0, b = 0;
	// The sum skips the sync bytes and covers class, id, length and payload, hence the four added
	// bytes.
	ubx::checksum(f.data() + 2, payload.size() + 4, a, b);
	f[payload.size() + 6] = a;
	f[payload.size() + 7] = b;
	return f;
}

// Answers every frame with ACK-ACK and the MON-VER poll with an M9 identification.
struct FakeReceiver {
	std::deque<uint8_t> rx;
	std::vector<std::vector<uint8_t>> sent;
	std::vector<uint8_t> partial;
	std::vector<timespec> clocks;
	std::vector<std::vector<uint8_t>> rtcm;
	std::vector<sensor_gnss_relative_s> relative;
	std::vector<SurveyInStatus> survey;
	std::vector<int> relative_sizes;

	void queue(const std::vector<uint8_t> &bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }

	void onWrite(const uint8_t *data, size_t len)
	{
		// A frame may be split over several writes, so an unfinished tail waits here. Frames are
		// cut by length alone, without looking for sync bytes.
		partial.insert(partial.end(), data, data + len);

		while (partial.size() >= 8) {
			const size_t n = size_t(partial[4]) | size_t(partial[5]) << 8;

			if (partial.size() < n + 8) {
				return;
			}

			std::vector<uint8_t> f(partial.begin(), partial.begin() + long(n + 8));
			partial.erase(partial.begin(), partial.begin() + long(n + 8));
			sent.push_back(f);

			if (f[2] == 0x0A && f[3] == 0x04) {
				// The zero fill also terminates both strings copied below.
				std::vector<uint8_t> ver(40 + 30, 0);
				memcpy(ver.data() + 30, "00190000", 8);
				memcpy(ver.data() + 40, "MOD=NEO-M9N", 11);
				queue(frame(0x0A, 0x04, ver));

			} else {
				queue(frame(0x05, 0x01, {f[2], f[3]}));
			}
		}
	}

	static int callback(GPSCallbackType type, void *data1, int data2, void *user)
	{
		auto *self = static_cast<FakeReceiver *>(user);

		switch (type) {
		case GPSCallbackType::readDeviceData: {
				// With nothing queued the read fails at once instead of waiting.
				if (self->rx.empty()) {
					return -1;
				}

				int n = 0;
				auto *buf = static_cast<uint8_t *>(data1);

				while (n < data2 && !self->rx.empty()) {
					buf[n++] = self->rx.front();
					self->rx.pop_front();
				}

				return n;
			}

		case GPSCallbackType::writeDeviceData:
			self->onWrite(static_cast<const uint8_t *>(data1), size_t(data2));
			return data2;

		case GPSCallbackType::setClock:
			self->clocks.push_back(*static_cast<const timespec *>(data1));
			return 0;

		case GPSCallbackType::gotRTCMMessage: {
				const auto *b = static_cast<const uint8_t *>(data1);
				self->rtcm.emplace_back(b, b + data2);
				return 0;
			}

		case GPSCallbackType::gotRelativePositionMessage:
			self->relative_sizes.push_back(data2);
			self->relative.push_back(*static_cast<const sensor_gnss_relative_s *>(data1));
			return 0;

		case GPSCallbackType::surveyInStatus:
			self->survey.push_back(*static_cast<const SurveyInStatus *>(data1));
			return 0;

		default:
			return 0;
		}
	}
};
