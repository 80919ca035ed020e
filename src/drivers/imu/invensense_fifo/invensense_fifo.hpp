#pragma once
// The InvenSense FIFO records as the drivers publish them: big-endian counts, chip axes forward, left,
// up published forward, right, down, and the accelerometer's value repeated over two gyro records.

#include <vidi/topics/sensor_accel_fifo.h>
#include <vidi/topics/sensor_gyro_fifo.h>

#include <stddef.h>
#include <stdint.h>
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

// -32768 has no positive counterpart: it becomes the largest positive value.
inline int16_t negate(int16_t v)
{
	return (v == INT16_MIN) ? INT16_MAX : static_cast<int16_t>(-v);
}

template<class Record>
inline bool same_accel(const Record &f0, const Record &f1)
{
	return f0.ACCEL_XOUT_H == f1.ACCEL_XOUT_H && f0.ACCEL_XOUT_L == f1.ACCEL_XOUT_L
	       && f0.ACCEL_YOUT_H == f1.ACCEL_YOUT_H && f0.ACCEL_YOUT_L == f1.ACCEL_YOUT_L
	       && f0.ACCEL_ZOUT_H == f1.ACCEL_ZOUT_H && f0.ACCEL_ZOUT_L == f1.ACCEL_ZOUT_L;
}

// The gyro values of the records into gyro (samples, x, y, z).
template<class Record>
void unpack_gyro(const Record fifo[], uint8_t samples, sensor_gyro_fifo_s &gyro)
{
	gyro.samples = samples;

	for (int i = 0; i < samples; i++) {
		gyro.x[i] = combine(fifo[i].GYRO_XOUT_H, fifo[i].GYRO_XOUT_L);
		gyro.y[i] = negate(combine(fifo[i].GYRO_YOUT_H, fifo[i].GYRO_YOUT_L));
		gyro.z[i] = negate(combine(fifo[i].GYRO_ZOUT_H, fifo[i].GYRO_ZOUT_L));
	}
}

// Each accelerometer value fills two records; the pairs start at record 0 or at record 1, found from
// the first four. false when they show no pairs (the values are unpacked all the same).
template<class Record>
bool unpack_accel(const Record fifo[], uint8_t samples, sensor_accel_fifo_s &accel)
{
	bool good = true;
	int first = 1;

	if (samples >= 4) {
		if (same_accel(fifo[0], fifo[1]) && same_accel(fifo[2], fifo[3])) {
			first = 1;

		} else if (same_accel(fifo[1], fifo[2])) {
			first = 0;   // record 0 ends a pair begun in the previous batch

		} else {
			good = false;
		}
	}

	int n = 0;

	for (int i = first; i < samples; i += 2) {
		accel.x[n] = combine(fifo[i].ACCEL_XOUT_H, fifo[i].ACCEL_XOUT_L);
		accel.y[n] = negate(combine(fifo[i].ACCEL_YOUT_H, fifo[i].ACCEL_YOUT_L));
		accel.z[n] = negate(combine(fifo[i].ACCEL_ZOUT_H, fifo[i].ACCEL_ZOUT_L));
		n++;
	}

	accel.samples = uint8_t(n);
	return good;
}

} // namespace invensense_fifo
