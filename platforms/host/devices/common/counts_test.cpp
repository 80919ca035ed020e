// The inline rounding gives what std::round / std::llround and a clamp give, the inline floor what std::floor does.

#include <gtest/gtest.h>

#include <kav_devices/counts.h>
#include <kav_devices/temperature_counts.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

int16_t reference_counts(double x)
{
	return int16_t(std::clamp(std::round(x), -32768.0, 32767.0));
}

TEST(Counts, RoundHalfAwayAndSaturateAsTheLibrary)
{
	const double cases[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
				1e-300, -1e-300, 32766.5, 32767.0, 32767.4999, 32767.5, 32768.0, 1e12, -32767.5, -32768.0,
				-32768.4999, -32768.5, -1e12, 4503599627370495.5, 123456789.5, -123456789.5
			       };

	for (double x : cases) {
		EXPECT_EQ(kav::devices::saturated_counts(x), reference_counts(x)) << x;

		if (std::fabs(x) < 1e15) {
			EXPECT_EQ(kav::devices::round_half_away(x), std::llround(x)) << x;
		}
	}

	// halves and their neighbours a few ulps either side, across the magnitudes of counts and times
	for (double base = 0.5; base < 4e12; base = base * 3.0 + 0.5) {
		for (double sign : {1.0, -1.0}) {
			double x = sign * base;

			for (int step = 0; step < 4; step++) {
				x = std::nextafter(x, 0.0);
			}

			for (int step = 0; step < 9; step++, x = std::nextafter(x, sign * 1e300)) {
				ASSERT_EQ(kav::devices::saturated_counts(x), reference_counts(x)) << x;
				ASSERT_EQ(kav::devices::round_half_away(x), std::llround(x)) << x;
			}
		}
	}

	std::mt19937_64 rng(7);
	std::uniform_real_distribution<double> counts(-40000.0, 40000.0);
	std::uniform_real_distribution<double> times(0.0, 4e9);

	for (int i = 0; i < 200000; i++) {
		const double c = counts(rng);
		ASSERT_EQ(kav::devices::saturated_counts(c), reference_counts(c)) << c;
		const double t = times(rng);
		ASSERT_EQ(kav::devices::round_half_away(t), std::llround(t)) << t;
	}
}

TEST(Counts, FloorAsTheLibrary)
{
	const double cases[] = {0.0, -0.0, 1e-9, -1e-9, 0.999999999999, 1.0, -1.0, 2.5, -2.5, 7.0 - 1e-15, 1e15 + 0.5,
				-1e15 - 0.5, 4503599627370495.5, 4611686018427387904.0 / 2
			       };

	for (double x : cases) {
		EXPECT_EQ(kav::devices::floor_to_int(x), int64_t(std::floor(x))) << x;
	}

	std::mt19937_64 rng(11);
	std::uniform_real_distribution<double> values(-1e7, 1e7);

	for (int i = 0; i < 200000; i++) {
		const double x = values(rng);
		ASSERT_EQ(kav::devices::floor_to_int(x), int64_t(std::floor(x))) << x;
	}
}

// Two values converted side by side give what each gives alone: the IMUs' scales and factors, values on and
// beside the halves of the counts, saturated ones, signed zeros and infinities, and random ones.
TEST(Counts, TwoScaledAtOnceAsOneByOne)
{
	const double scales[] = {500.0 / 32768 * M_PI / 180, 9.80665 / 8192, 2000.0 * M_PI / 180, 16 * 9.80665, 1.0};
	std::vector<double> values {0.0, -0.0, 1e300, -1e300, INFINITY, -INFINITY, 1e-300};

	for (double scale : scales) {
		for (double factor : {1.0, 32768.0}) {
			for (double k : {0.5, 1.5, -2.5, 100.5, 32766.5, 32767.5, -32768.5, 40000.5}) {
				double x = k * scale / factor;

				for (int step = 0; step < 4; step++) {
					x = std::nextafter(x, 0.0);
				}

				for (int step = 0; step < 9; step++, x = std::nextafter(x, k * 1e300)) {
					values.push_back(x);
				}
			}
		}
	}

	std::mt19937_64 rng(13);
	std::uniform_real_distribution<double> physical(-400.0, 400.0);

	for (int i = 0; i < 100000; i++) {
		values.push_back(physical(rng));
	}

	for (size_t i = 0; i + 1 < values.size(); i++) {
		for (double factor : {1.0, 32768.0}) {
			const double sa = scales[i % 5];
			const double sb = scales[(i + 2) % 5];
			int16_t a, b;
			kav::devices::scaled_counts2(values[i], values[i + 1], sa, sb, factor, a, b);
			ASSERT_EQ(a, kav::devices::saturated_counts(values[i] / sa * factor)) << values[i];
			ASSERT_EQ(b, kav::devices::saturated_counts(values[i + 1] / sb * factor)) << values[i + 1];
		}

		// and as a FIFO holds them: two and four big-endian counts in a word
		for (double factor : {1.0, 32768.0}) {
			if (i + 3 >= values.size()) {
				break;
			}

			const double *v = &values[i];
			const double s[4] = {scales[i % 5], scales[(i + 2) % 5], scales[(i + 1) % 5], scales[(i + 4) % 5]};
			uint64_t expected = 0;

			for (int j = 0; j < 4; j++) {
				expected |= uint64_t(kav::devices::be16(kav::devices::saturated_counts(v[j] / s[j] * factor)))
					    << (16 * j);
			}

			ASSERT_EQ(kav::devices::scaled_counts4_be(v[0], v[1], v[2], v[3], s[0], s[1], s[2], s[3], factor), expected)
					<< v[0];
			ASSERT_EQ(kav::devices::scaled_counts2_be(v[0], v[1], s[0], s[1], factor), uint32_t(expected)) << v[0];
		}
	}
}

} // namespace

// A chip's temperature count kept between exponentials is the count worked out at every time: warming fast
// and slow, cooling, none at all, with steps of a microsecond to milliseconds and now and then back in time.
TEST(TemperatureCounts, AsWorkedOutAtEveryTime)
{
	struct Case {
		double heating, time_constant_s, offset, counts_per_c;
	};
	const Case cases[] {{8.0, 120.0, 25.0, 326.8}, {50.0, 1.0, 25.0, 326.8}, {0.5, 1.0, 21.0, 333.87},
		{-20.0, 2.0, 21.0, 333.87}, {0.0, 60.0, 25.0, 326.8}, {3000.0, 0.5, 25.0, 326.8}};

	for (const Case &c : cases) {
		kav::world::ImuErrorModel errors;
		errors.self_heating = c.heating;
		errors.heating_time_constant_s = c.time_constant_s;
		const kav::world::ImuSensorModel imu(errors, Eigen::Matrix3d::Identity());
		kav::devices::TemperatureCounts counts(c.offset, c.counts_per_c);
		std::mt19937_64 random(5);
		uint64_t t = 0;
		int changes = 0;
		int16_t last = 0;

		for (int i = 0; i < 200000; i++) {
			const uint64_t r = random();
			t = (r % 50 == 0 && t > 1000) ? t - r % 1000 : t + (r % 8 == 0 ? r % 3000 : r % 20);
			const int16_t expected = kav::devices::saturated_counts((imu.temperature(t) - c.offset) * c.counts_per_c);
			ASSERT_EQ(counts.at(imu, t), expected) << c.heating << " degC at " << t << " us";
			changes += expected != last;
			last = expected;
		}

		EXPECT_EQ(changes > 50, c.heating != 0.0) << c.heating;
	}
}

// The same on the world's IMU board whose heater a PWM switches: a count kept across a switching would
// miss the turn of the temperature's course (a board of 1 s time constant, warming at up to 90 degC/s).
TEST(TemperatureCounts, AsWorkedOutAtEveryTimeWhileTheHeaterSwitches)
{
	kav::world::World &w = kav::world::World::instance();
	kav::world::BoardThermalModel board;
	board.capacity_j_per_k = 0.05;
	board.ambient_c = 15.0;
	w.set_board_thermal(&board);
	const kav::world::ImuSensorModel imu(kav::world::ImuErrorModel{}, Eigen::Matrix3d::Identity());
	kav::devices::TemperatureCounts counts(25.0, 326.8);
	std::mt19937_64 random(7);
	const uint64_t start = kav::host::now();
	uint64_t t = start;
	uint64_t next_switch = start + 3000;
	bool on = false;
	int turns = 0;

	for (int i = 0; i < 200000; i++) {
		const uint64_t r = random();
		t += r % 8 == 0 ? r % 500 : r % 20;

		if (t >= next_switch) {
			on = !on;
			w.set_heater(on, next_switch);
			next_switch += 1000 + r % 9000;
			turns++;
		}

		const int16_t expected = kav::devices::saturated_counts((imu.temperature(t) - 25.0) * 326.8);
		ASSERT_EQ(counts.at(imu, t), expected) << "at " << t << " us, heater " << on;
	}

	EXPECT_GT(turns, 100);
	w.set_board_thermal(nullptr);
}
