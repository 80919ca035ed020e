// The UBX decoder and configuration against a fake receiver that acknowledges every message.

#include "ubx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace
{
std::vector<uint8_t> frame(uint8_t cls, uint8_t id, const std::vector<uint8_t> &payload)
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

	void queue(const std::vector<uint8_t> &bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }

	void onWrite(const uint8_t *data, size_t len)
	{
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

		default:
			return 0;
		}
	}
};

std::vector<uint8_t> navPvt(size_t len, uint8_t fix_type, uint8_t flags, uint8_t valid, int32_t lat, int32_t lon)
{
	std::vector<uint8_t> p(92, 0);
	const uint16_t year = 2026;
	memcpy(&p[4], &year, 2);
	p[6] = 6;
	p[7] = 1;
	p[8] = 12;
	p[11] = valid;
	p[20] = fix_type;
	p[21] = flags;
	p[23] = 12;
	memcpy(&p[24], &lon, 4);
	memcpy(&p[28], &lat, 4);
	const int32_t hmsl = 488000;
	memcpy(&p[36], &hmsl, 4);
	const uint32_t hacc = 1500;
	memcpy(&p[40], &hacc, 4);
	const int32_t veln = 1234;
	memcpy(&p[48], &veln, 4);
	p.resize(len);
	return frame(0x01, 0x07, p);
}

class UbxTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		driver = new GPSDriverUBX(GPSHelper::Interface::UART, &FakeReceiver::callback, &fake, &gps, nullptr, {});
		unsigned baud = 115200;
		GPSHelper::GPSConfig config{};
		ASSERT_EQ(driver->configure(baud, config), 0);
		ASSERT_EQ(driver->board(), GPSDriverUBX::Board::u_blox9);
		fake.sent.clear();
	}

	void TearDown() override { delete driver; }

	int feed(const std::vector<uint8_t> &bytes)
	{
		int handled = 0;

		for (uint8_t b : bytes) {
			const int r = driver->parseChar(b);
			handled |= r > 0 ? r : 0;
		}

		return handled;
	}

	FakeReceiver fake;
	sensor_gps_s gps{};
	GPSDriverUBX *driver{nullptr};
};
} // namespace

TEST(UbxChecksum, KnownFrames)
{
	const struct {
		std::vector<uint8_t> body;   // class, id, length, payload
		uint8_t ck_a, ck_b;
	} cases[] = {
		{{0x0A, 0x04, 0x00, 0x00}, 0x0E, 0x34},               // MON-VER poll
		{{0x01, 0x07, 0x00, 0x00}, 0x08, 0x19},               // NAV-PVT poll
		{{0x05, 0x01, 0x02, 0x00, 0x06, 0x00}, 0x0E, 0x37},   // ACK-ACK of CFG-PRT
		{{0x06, 0x04, 0x04, 0x00, 0xFF, 0xFF, 0x01, 0x00}, 0x0D, 0x5F}, // CFG-RST cold
	};

	for (const auto &c : cases) {
		uint8_t a = 0, b = 0;
		ubx::checksum(c.body.data(), c.body.size(), a, b);
		EXPECT_EQ(a, c.ck_a);
		EXPECT_EQ(b, c.ck_b);
	}
}

TEST_F(UbxTest, ConfigurationSelectsNavPvtOnUart1AndUsb)
{
	// configure again and look at what went out
	unsigned baud = 115200;
	ASSERT_EQ(driver->configure(baud, {}), 0);
	bool pvt_uart1 = false;
	bool pvt_usb = false;

	for (const auto &f : fake.sent) {
		if (f[2] != 0x06 || f[3] != 0x8A) { continue; }

		for (size_t i = 10; i + 5 <= f.size() - 2;) {
			uint32_t key;
			memcpy(&key, &f[i], 4);
			const unsigned size_code = (key >> 28) & 7;
			const size_t vlen = size_code == 3 ? 2 : size_code == 4 ? 4 : 1;
			pvt_uart1 |= key == 0x20910007 && f[i + 4] == 1;
			pvt_usb |= key == 0x20910009 && f[i + 4] == 1;
			i += 4 + vlen;
		}
	}

	EXPECT_TRUE(pvt_uart1);
	EXPECT_TRUE(pvt_usb);
}

TEST_F(UbxTest, NavPvtLengths)
{
	const struct {
		size_t len;
		bool accepted;
	} cases[] = {{92, true}, {84, true}, {0, false}, {83, false}, {91, false}, {93, false}, {100, false}};

	for (const auto &c : cases) {
		gps = {};
		EXPECT_EQ(feed(navPvt(c.len, 3, 0x01, 0x07, 473977420, 85455940)) != 0, c.accepted) << c.len;

		if (c.accepted) {
			EXPECT_NEAR(gps.latitude_deg, 47.397742, 1e-7);
			EXPECT_NEAR(gps.longitude_deg, 8.545594, 1e-7);
			EXPECT_NEAR(gps.altitude_msl_m, 488.0, 1e-9);
			EXPECT_FLOAT_EQ(gps.eph, 1.5f);
			EXPECT_FLOAT_EQ(gps.vel_n_m_s, 1.234f);
			EXPECT_EQ(gps.fix_type, 3);

		} else {
			EXPECT_EQ(gps.latitude_deg, 0.0);
		}
	}
}

TEST_F(UbxTest, FixTypeFromFlags)
{
	const struct {
		uint8_t fix_type, flags, expected;
	} cases[] = {
		{3, 0x00, 0},        // no gnssFixOK
		{3, 0x01, 3},
		{2, 0x01, 2},
		{3, 0x03, 4},        // diffSoln
		{3, 0x43, 5},        // carrier float
		{3, 0x83, 6},        // carrier fixed: position waits for the high-precision message
	};

	for (const auto &c : cases) {
		gps = {};
		feed(navPvt(92, c.fix_type, c.flags, 0x07, 100, 200));
		EXPECT_EQ(gps.fix_type, c.expected);
		EXPECT_EQ(gps.latitude_deg != 0.0, c.expected <= 5);
	}
}

TEST_F(UbxTest, ClockOnlyFromResolvedTimeOfAFix)
{
	feed(navPvt(92, 3, 0x00, 0x07, 1, 1));   // resolved time, no fix
	feed(navPvt(92, 3, 0x01, 0x03, 1, 1));   // fix, time not fully resolved
	EXPECT_TRUE(fake.clocks.empty());
	EXPECT_EQ(gps.time_utc_usec, 0u);
	feed(navPvt(92, 3, 0x01, 0x07, 1, 1));
	ASSERT_EQ(fake.clocks.size(), 1u);
	EXPECT_EQ(fake.clocks[0].tv_sec, 1780315200);   // 2026-06-01 12:00:00 UTC
	EXPECT_EQ(gps.time_utc_usec, 1780315200000000ull);
}

TEST_F(UbxTest, BadInputNeverDecodes)
{
	auto good = navPvt(92, 3, 0x01, 0x07, 473977420, 85455940);

	// a wrong checksum is dropped and counted
	auto bad = good;
	bad[bad.size() - 1] = uint8_t(bad[bad.size() - 1] ^ 0x01);
	EXPECT_EQ(feed(bad), 0);
	EXPECT_EQ(driver->checksumErrors(), 1u);

	// truncated frames followed by garbage
	for (size_t cut = 1; cut < good.size(); cut += 7) {
		EXPECT_EQ(feed(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))), 0);
		driver->decodeInit();
	}

	std::mt19937 random(17);
	std::vector<uint8_t> junk(200000);

	for (auto &b : junk) { b = uint8_t(random()); }

	feed(junk);
	EXPECT_EQ(gps.latitude_deg, 0.0);
	EXPECT_EQ(gps.fix_type, 0);

	// and a good frame still decodes afterwards
	driver->decodeInit();
	EXPECT_EQ(feed(good), 1);
	EXPECT_NEAR(gps.latitude_deg, 47.397742, 1e-7);
}

TEST_F(UbxTest, UnwantedMessageIsSwitchedOffOncePerSecond)
{
	std::vector<uint8_t> velned(36, 0);
	feed(frame(0x01, 0x12, velned));
	feed(frame(0x01, 0x12, velned));
	// protocol 27 or later: NAV-VELNED is not one of the messages switched off by key
	EXPECT_TRUE(fake.sent.empty());
	std::vector<uint8_t> rawx(16, 0);
	feed(frame(0x02, 0x15, rawx));
	ASSERT_EQ(fake.sent.size(), 1u);
	EXPECT_EQ(fake.sent[0][3], 0x8A);
}
