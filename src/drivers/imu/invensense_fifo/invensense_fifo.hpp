#pragma once
// The InvenSense FIFO records as the drivers publish them: big-endian counts, chip axes forward, left,
// up published forward, right, down, and the accelerometer's value repeated over two gyro records.

#include <vidi/topics/sensor_accel_fifo.h>
#include <vidi/topics/sensor_gyro_fifo.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <type_traits>

namespace invensense_fifo
{

// Zeroes a record by 16-byte stores: the compiler's own zeroing of a record this size is a `rep stos`,
// whose start-up alone takes longer than these stores.
template<class T>
inline void zero_record(T &record)
{
	static_assert(std::is_trivially_copyable<T>::value && sizeof(T) % 16 == 0, "plain record of 16-byte chunks");
	typedef uint64_t Chunk __attribute__((vector_size(16), may_alias, aligned(1)));
	Chunk *chunks = reinterpret_cast<Chunk *>(&record);

#pragma GCC unroll 32

	for (size_t i = 0; i < sizeof(T) / 16; i++) {
		chunks[i] = Chunk{};
	}
}

inline int16_t combine(uint8_t msb, uint8_t lsb)
{
	return static_cast<int16_t>((msb << 8) | lsb);
}

// The six accelerometer bytes of two records compared as one word (no branch per byte: which records hold
// the same value changes from batch to batch).
template<class Record>
inline bool same_accel(const Record &f0, const Record &f1)
{
	static_assert(offsetof(Record, ACCEL_XOUT_H) == 0 && offsetof(Record, ACCEL_ZOUT_L) == 5 && sizeof(Record) >= 8,
		      "the accelerometer's bytes first");
	uint64_t a;
	uint64_t b;
	memcpy(&a, &f0, sizeof(a));
	memcpy(&b, &f1, sizeof(b));
	return ((a ^ b) & 0xffffffffffffull) == 0;
}

// Bytes past the start of a burst's 32nd record that unpack() may read (and ignore): it loads 16 bytes a
// record, whole groups of eight records.
constexpr size_t kReadSlack = 16;

namespace detail
{

typedef uint16_t Lanes __attribute__((vector_size(16)));

inline Lanes splat(uint16_t x) { return Lanes{x, x, x, x, x, x, x, x}; }

// Big-endian counts as values.
inline Lanes swap_bytes(Lanes v) { return (v << 8) | (v >> 8); }

// Every lane negated; -32768 (0x8000) has no positive counterpart: it becomes the largest positive value.
inline Lanes negate_lanes(Lanes v)
{
	const Lanes is_min = (Lanes)(v == splat(0x8000));   // 0xffff where v is -32768
	return (Lanes{} - v) + is_min;
}

inline void store(int16_t *p, Lanes v) { memcpy(p, &v, sizeof(v)); }

// Lanes 0..7 of the 8 x 8 values r (a record per vector) as columns c.
inline void transpose(const Lanes r[8], Lanes c[8])
{
	typedef uint32_t Pairs __attribute__((vector_size(16)));
	typedef uint64_t Quads __attribute__((vector_size(16)));
	Pairs t[8];

	for (int k = 0; k < 4; k++) {
		t[2 * k] = (Pairs)__builtin_shufflevector(r[2 * k], r[2 * k + 1], 0, 8, 1, 9, 2, 10, 3, 11);
		t[2 * k + 1] = (Pairs)__builtin_shufflevector(r[2 * k], r[2 * k + 1], 4, 12, 5, 13, 6, 14, 7, 15);
	}

	Quads u[8];

	for (int h = 0; h < 2; h++) {
		// t[4h + 0/2]: lanes 0-3 of four records, t[4h + 1/3]: lanes 4-7
		u[4 * h + 0] = (Quads)__builtin_shufflevector(t[4 * h], t[4 * h + 2], 0, 4, 1, 5);
		u[4 * h + 1] = (Quads)__builtin_shufflevector(t[4 * h], t[4 * h + 2], 2, 6, 3, 7);
		u[4 * h + 2] = (Quads)__builtin_shufflevector(t[4 * h + 1], t[4 * h + 3], 0, 4, 1, 5);
		u[4 * h + 3] = (Quads)__builtin_shufflevector(t[4 * h + 1], t[4 * h + 3], 2, 6, 3, 7);
	}

	for (int k = 0; k < 4; k++) {
		c[2 * k] = (Lanes)__builtin_shufflevector(u[k], u[k + 4], 0, 2);
		c[2 * k + 1] = (Lanes)__builtin_shufflevector(u[k], u[k + 4], 1, 3);
	}
}

} // namespace detail

// The records' gyro values into gyro (samples, x, y, z) and their accelerometer values into accel: each
// accelerometer value fills two records; the pairs start at record 0 or at record 1, found from the first
// four. false when they show no pairs (the values are unpacked all the same). Eight records at a time,
// transposed in vector registers; the entries past the batch are written as zero. fifo must hold 32 records
// and kReadSlack bytes more (the values past the batch are never used).
template<class Record>
bool unpack(const Record fifo[], uint8_t samples, sensor_gyro_fifo_s &gyro, sensor_accel_fifo_s &accel)
{
	using detail::Lanes;
	static_assert(offsetof(Record, ACCEL_XOUT_H) == 0 && offsetof(Record, GYRO_XOUT_H) % 2 == 0
		      && sizeof(Record) <= kReadSlack, "big-endian 16-bit values, the accelerometer's first");
	constexpr int kGyro = offsetof(Record, GYRO_XOUT_H) / 2;   // lane of the gyro x value

	// pairs from record 1; else from record 0 (record 0 ends a pair begun in the previous batch); else none
	// (bitwise, not short-circuit: no branches on data that alternates from batch to batch)
	const unsigned four = samples >= 4 ? 1u : 0u;
	const unsigned from_1 = four & unsigned(same_accel(fifo[0], fifo[1])) & unsigned(same_accel(fifo[2], fifo[3]));
	const unsigned from_0 = four & (from_1 ^ 1u) & unsigned(same_accel(fifo[1], fifo[2]));
	const bool good = ((four ^ 1u) | from_1 | from_0) != 0;
	const int first = int(from_0 ^ 1u);

	const int accel_samples = samples > first ? (samples - first + 1) / 2 : 0;
	gyro.samples = samples;
	accel.samples = uint8_t(accel_samples);

	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(fifo);
	const Lanes kLane{0, 1, 2, 3, 4, 5, 6, 7};

	for (int g = 0; 8 * g < samples; g++) {
		Lanes r[8];

		for (int k = 0; k < 8; k++) {
			memcpy(&r[k], bytes + (8 * g + k) * sizeof(Record), sizeof(Lanes));
		}

		Lanes c[8];
		detail::transpose(r, c);

		const Lanes in_batch = (Lanes)(kLane < detail::splat(uint16_t(samples - 8 * g)));
		detail::store(&gyro.x[8 * g], detail::swap_bytes(c[kGyro]) & in_batch);
		detail::store(&gyro.y[8 * g], detail::negate_lanes(detail::swap_bytes(c[kGyro + 1])) & in_batch);
		detail::store(&gyro.z[8 * g], detail::negate_lanes(detail::swap_bytes(c[kGyro + 2])) & in_batch);

		// records first, first + 2, ... of the eight: accelerometer entries 4g .. 4g + 3, loaded again and
		// transposed as four (no lane picking that depends on first)
		Lanes ra[4];

		for (int k = 0; k < 4; k++) {
			memcpy(&ra[k], bytes + (8 * g + first + 2 * k) * sizeof(Record), sizeof(Lanes));
		}

		typedef uint32_t Pairs __attribute__((vector_size(16)));
		const Pairs r01 = (Pairs)__builtin_shufflevector(ra[0], ra[1], 0, 8, 1, 9, 2, 10, 3, 11);
		const Pairs r23 = (Pairs)__builtin_shufflevector(ra[2], ra[3], 0, 8, 1, 9, 2, 10, 3, 11);
		const Lanes xy = detail::swap_bytes((Lanes)__builtin_shufflevector(r01, r23, 0, 4, 1, 5));   // x0-3, y0-3
		const Lanes zz = detail::swap_bytes((Lanes)__builtin_shufflevector(r01, r23, 2, 6, 3, 7));   // z0-3, ...

		const Lanes kQuad{0, 1, 2, 3, 0, 1, 2, 3};
		const uint16_t accel_left = uint16_t(accel_samples > 4 * g ? accel_samples - 4 * g : 0);
		const Lanes in_accel = (Lanes)(kQuad < detail::splat(accel_left));
		const Lanes ax = xy & in_accel;
		const Lanes ay = detail::negate_lanes(xy) & in_accel;
		const Lanes az = detail::negate_lanes(zz) & in_accel;
		memcpy(&accel.x[4 * g], &ax, 4 * sizeof(int16_t));
		memcpy(&accel.y[4 * g], reinterpret_cast<const uint8_t *>(&ay) + 4 * sizeof(int16_t), 4 * sizeof(int16_t));
		memcpy(&accel.z[4 * g], &az, 4 * sizeof(int16_t));
	}

	return good;
}

// A batch unpacked and published, the gyro record first. error_count() reads the driver's error count (only
// the driver counts its errors); a batch without accelerometer pairs is counted by bad_transfer() before the
// accelerometer record takes the count.
template<class Record, class GyroPub, class AccelPub, class ErrorCount, class BadTransfer>
bool publish_batch(const Record fifo[], uint8_t samples, uint64_t timestamp_sample, float gyro_dt, GyroPub &gyro_pub,
		   AccelPub &accel_pub, ErrorCount error_count, BadTransfer bad_transfer)
{
	sensor_gyro_fifo_s gyro;
	zero_record(gyro);
	gyro.timestamp_sample = timestamp_sample;
	gyro.dt = gyro_dt;
	sensor_accel_fifo_s accel;
	zero_record(accel);
	accel.timestamp_sample = timestamp_sample;
	accel.dt = gyro_dt * 2.f;
	const bool good = unpack(fifo, samples, gyro, accel);

	const uint32_t errors = error_count();
	gyro_pub.set_error_count(errors);
	gyro_pub.updateFIFO(gyro);

	if (!good) {
		bad_transfer();
	}

	accel_pub.set_error_count(good ? errors : error_count());

	if (accel.samples > 0) {
		accel_pub.updateFIFO(accel);
	}

	return good;
}

} // namespace invensense_fifo
