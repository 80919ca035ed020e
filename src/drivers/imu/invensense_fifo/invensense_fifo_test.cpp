// The FIFO records' unpacking against a plain per-record reading, for both record layouts.

#include "invensense_fifo.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{

// The ICM-20649's record: accelerometer then gyro.
struct Record12 {
	uint8_t ACCEL_XOUT_H, ACCEL_XOUT_L, ACCEL_YOUT_H, ACCEL_YOUT_L, ACCEL_ZOUT_H, ACCEL_ZOUT_L;
	uint8_t GYRO_XOUT_H, GYRO_XOUT_L, GYRO_YOUT_H, GYRO_YOUT_L, GYRO_ZOUT_H, GYRO_ZOUT_L;
};

// The ICM-20602's record: the temperature between them.
struct Record14 {
	uint8_t ACCEL_XOUT_H, ACCEL_XOUT_L, ACCEL_YOUT_H, ACCEL_YOUT_L, ACCEL_ZOUT_H, ACCEL_ZOUT_L;
	uint8_t TEMP_OUT_H, TEMP_OUT_L;
	uint8_t GYRO_XOUT_H, GYRO_XOUT_L, GYRO_YOUT_H, GYRO_YOUT_L, GYRO_ZOUT_H, GYRO_ZOUT_L;
};

int16_t value(uint8_t h, uint8_t l) { return int16_t(uint16_t(h << 8 | l)); }
int16_t negated(int16_t v) { return v == INT16_MIN ? INT16_MAX : int16_t(-v); }

template<class R>
bool reference(const R *f, int n, sensor_gyro_fifo_s &gyro, sensor_accel_fifo_s &accel)
{
	auto pair = [&](int a, int b) { return memcmp(&f[a], &f[b], 6) == 0; };
	bool good = true;
	int first = 1;

	if (n >= 4) {
		if (pair(0, 1) && pair(2, 3)) {
			first = 1;

		} else if (pair(1, 2)) {
			first = 0;

		} else {
			good = false;
		}
	}

	gyro.samples = uint8_t(n);

	for (int i = 0; i < n; i++) {
		gyro.x[i] = value(f[i].GYRO_XOUT_H, f[i].GYRO_XOUT_L);
		gyro.y[i] = negated(value(f[i].GYRO_YOUT_H, f[i].GYRO_YOUT_L));
		gyro.z[i] = negated(value(f[i].GYRO_ZOUT_H, f[i].GYRO_ZOUT_L));
	}

	int k = 0;

	for (int i = first; i < n; i += 2, k++) {
		accel.x[k] = value(f[i].ACCEL_XOUT_H, f[i].ACCEL_XOUT_L);
		accel.y[k] = negated(value(f[i].ACCEL_YOUT_H, f[i].ACCEL_YOUT_L));
		accel.z[k] = negated(value(f[i].ACCEL_ZOUT_H, f[i].ACCEL_ZOUT_L));
	}

	accel.samples = uint8_t(k);
	return good;
}

template<class R>
void check_every_length(uint32_t seed)
{
	std::mt19937 rng(seed);
	// the ends of the range come often: -32768 is the one value negation saturates
	const uint8_t kEdges[] {0x00, 0x80, 0x7f, 0xff, 0x01};

	// pairs from record 1, from record 0, none; from record 1 but the second pair's last accelerometer byte
	// differs; from record 1 with a gyro byte differing inside a pair
	for (int pairing = 0; pairing < 5; pairing++) {
		for (int n = 0; n <= 32; n++) {
			struct {
				R f[32];
				uint8_t slack[invensense_fifo::kReadSlack];
			} buffer;
			memset(&buffer, 0xa5, sizeof(buffer));   // past the batch: ignored

			uint8_t *bytes = reinterpret_cast<uint8_t *>(buffer.f);

			for (int i = 0; i < n; i++) {
				for (size_t b = 0; b < sizeof(R); b++) {
					bytes[i * sizeof(R) + b] = (rng() % 4 == 0) ? kEdges[rng() % 5] : uint8_t(rng());
				}
			}

			// the accelerometer value held over two records
			for (int i = (pairing == 1 ? 1 : 0); i + 1 < n && pairing != 2; i += 2) {
				memcpy(&buffer.f[i + 1], &buffer.f[i], 6);
			}

			if (pairing == 3 && n >= 4) {
				bytes[3 * sizeof(R) + 5] ^= 1;

			} else if (pairing == 4 && n >= 4) {
				bytes[1 * sizeof(R) + 6] ^= 1;
			}

			sensor_gyro_fifo_s gyro;
			sensor_accel_fifo_s accel;
			sensor_gyro_fifo_s gyro_ref;
			sensor_accel_fifo_s accel_ref;
			memset(&gyro, 0, sizeof(gyro));
			memset(&accel, 0, sizeof(accel));
			memset(&gyro_ref, 0, sizeof(gyro_ref));
			memset(&accel_ref, 0, sizeof(accel_ref));

			const bool good = invensense_fifo::unpack(buffer.f, uint8_t(n), gyro, accel);
			const bool good_ref = reference(buffer.f, n, gyro_ref, accel_ref);

			SCOPED_TRACE(testing::Message() << "record " << sizeof(R) << " pairing " << pairing << " n " << n);
			EXPECT_EQ(good, good_ref);
			EXPECT_EQ(memcmp(&gyro, &gyro_ref, sizeof(gyro)), 0);
			EXPECT_EQ(memcmp(&accel, &accel_ref, sizeof(accel)), 0);
		}
	}
}

TEST(InvensenseFifoTest, UnpackEqualsPerRecordReadingForEveryLength)
{
	for (uint32_t seed = 1; seed <= 20; seed++) {
		check_every_length<Record12>(seed);
		check_every_length<Record14>(seed);
	}
}

} // namespace
