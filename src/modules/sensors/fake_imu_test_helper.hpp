/*
 * Supplies sensor tests with input and with ways to watch the result. FakeImu runs on a work
 * queue, asks its truth function for rate and force, applies the faults that are switched on and
 * publishes the records; Recorder collects what arrives on a topic, LogLines what is logged, and
 * run() calls a command and captures its output. The test thread steers a running FakeImu through
 * its atomic members, while the plain ones belong before start().
 */
#pragma once
// A stand-in IMU driver for the sensor-processing tests: publishes sensor_accel and sensor_gyro
// (optionally sensor_gyro_fifo) at a fixed message interval from a truth function, with faults.

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <matrix/math.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_gyro_fifo.h>

#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <cmath>
#include <functional>

namespace sensors_test
{

// Every record of a topic instance since the last poll.
template<typename T>
struct Recorder {
	explicit Recorder(const orb_metadata *meta, uint8_t instance = 0) : sub(meta, instance) {}

	void poll()
	{
		T r{};

		while (sub.update(&r)) { records.push_back(r); }
	}

	void drain()
	{
		// Polls first, so that records already waiting are thrown away too and do not turn up in
		// the next poll().
		poll();
		records.clear();
	}

	vIDI::Subscription sub;
	std::vector<T> records;
};

// Runs a shell command's main with the words of line; its status, the output in *out.
inline int run(int (*main_fn)(int, char **), const std::string &line, std::string *out = nullptr)
{
	std::vector<std::string> words;
	std::istringstream in(line);

	for (std::string w; in >> w;) { words.push_back(w); }

	std::vector<char *> argv;

	// The pointers lead into the strings of words, which must therefore not change any more and
	// must outlive the call.
	for (std::string &w : words) { argv.push_back(w.data()); }

	// Ends the array as main functions expect; argc is taken from words and does not count it.
	argv.push_back(nullptr);
	int ret = 0;
	const std::string text = param_test::capture([&] { ret = main_fn(int(words.size()), argv.data()); });

	if (out) { *out = text; }

	return ret;
}

// Every log line of every task while it exists (one at a time).
class LogLines
{
public:
	LogLines()
	{
		// The lines are shared by all objects of this class and outlive them, so each new one
		// starts by clearing them.
		std::lock_guard<std::mutex> g(lock());
		lines().clear();
		kav_log_set_mirror(&LogLines::mirror);
	}
	~LogLines() { kav_log_set_mirror(nullptr); }

	std::string text() const
	{
		std::lock_guard<std::mutex> g(lock());
		std::string all;

		for (const std::string &l : lines()) { all += l + "\n"; }

		return all;
	}

	size_t count(const std::string &part) const
	{
		std::lock_guard<std::mutex> g(lock());
		size_t n = 0;

		// Counts lines, not occurrences: a line that contains part twice adds 1.
		for (const std::string &l : lines()) { n += l.find(part) != std::string::npos ? 1 : 0; }

		return n;
	}

private:
	// The hook is a plain function without an object, which is why the lock and the lines are
	// static. Any task that logs can get here, hence the lock.
	static void mirror(uint8_t, const char *text)
	{
		std::lock_guard<std::mutex> g(lock());
		lines().push_back(text);
	}
	static std::mutex &lock() { static std::mutex m; return m; }
	static std::vector<std::string> &lines() { static std::vector<std::string> l; return l; }
};

class FakeImu : public kav::ScheduledWorkItem
{
public:
	// body rate (rad/s) and specific force (m/s^2) at a time
	using Truth = std::function<void(hrt_abstime t, matrix::Vector3f &gyro, matrix::Vector3f &accel)>;

	FakeImu(uint32_t device_id, uint32_t interval_us, const kav::wq_config_t &wq = kav::wq_configurations::hp_default) :
		ScheduledWorkItem("fake_imu", wq), _device_id(device_id), _interval_us(interval_us)
	{
		// Advertised before the first run, so that instance() can be asked without a sample having
		// been published.
		_accel_pub.advertise();
		_gyro_pub.advertise();
	}

	~FakeImu() override
	{
		// Run() uses the publications and the truth function, so the work item is taken off its
		// queue before these members are destroyed.
		ScheduleClear();
		Deinit();
	}

	void start() { ScheduleOnInterval(_interval_us); }
	void stop() { ScheduleClear(); }
	int instance() const { return _gyro_pub.get_instance(); }

	// By default a level device at rest: no rotation, and a specific force of minus 1 g on z, as z
	// points down.
	Truth truth{[](hrt_abstime, matrix::Vector3f & g, matrix::Vector3f & a) { g.setZero(); a = matrix::Vector3f{0.f, 0.f, -9.80665f}; }};
	// Run() keeps being scheduled while this is set but publishes nothing, so to a subscriber the
	// sensor looks as if it had stopped.
	std::atomic<bool> silent{false};
	std::atomic<bool> nan_gyro{false};
	std::atomic<uint8_t> gyro_clip{0};
	std::atomic<uint32_t> error_count{0};
	std::atomic<float> temperature{25.f};
	// changes each record before it is published (bad input)
	std::function<void(sensor_accel_s &, sensor_gyro_s &, sensor_gyro_fifo_s &)> mutate{};
	bool fifo{false};        // also publish one-sample sensor_gyro_fifo batches
	float fifo_scale{1e-4f};
	uint32_t published{0};

private:
	void Run() override
	{
		if (silent) {
			return;
		}

		// One sample time serves all the records of a run, so a subscriber can match them by
		// timestamp_sample.
		const hrt_abstime t = hrt_absolute_time();
		matrix::Vector3f g, a;
		truth(t, g, a);

		sensor_accel_s accel{};
		accel.timestamp_sample = t;
		accel.device_id = _device_id;
		accel.x = a(0);
		accel.y = a(1);
		accel.z = a(2);
		accel.temperature = temperature;
		accel.error_count = error_count;
		accel.samples = 1;

		sensor_gyro_s gyro{};
		gyro.timestamp_sample = t;
		gyro.device_id = _device_id;
		// Only x turns into NAN; y and z stay finite, and the fifo record below is made from the
		// unchanged rate.
		gyro.x = nan_gyro ? NAN : g(0);
		gyro.y = g(1);
		gyro.z = g(2);
		gyro.temperature = temperature;
		gyro.error_count = error_count;
		gyro.clip_counter[0] = gyro_clip;
		gyro.samples = 1;

		sensor_gyro_fifo_s f{};
		f.timestamp_sample = t;
		f.device_id = _device_id;
		f.dt = float(_interval_us);
		f.scale = fifo_scale;
		f.samples = 1;
		// Raw counts are the rate divided by the scale: 0.5 rad/s at 1e-4 gives 5000. At that
		// scale int16_t holds up to about 3.27 rad/s.
		f.x[0] = int16_t(lroundf(g(0) / fifo_scale));
		f.y[0] = int16_t(lroundf(g(1) / fifo_scale));
		f.z[0] = int16_t(lroundf(g(2) / fifo_scale));

		// Runs after all fields but the publication timestamps are filled, so it can override
		// them. It gets the fifo record even when that is not published.
		if (mutate) {
			mutate(accel, gyro, f);
		}

		if (fifo) {
			f.timestamp = hrt_absolute_time();
			_gyro_fifo_pub.publish(f);
		}

		// The accel record goes out before the gyro record, so whoever reacts to a gyro sample
		// finds the accel sample of the same time already published.
		accel.timestamp = hrt_absolute_time();
		_accel_pub.publish(accel);
		gyro.timestamp = hrt_absolute_time();
		_gyro_pub.publish(gyro);
		published++;
	}

	vIDI::PublicationMulti<sensor_accel_s> _accel_pub{ORB_ID(sensor_accel)};
	vIDI::PublicationMulti<sensor_gyro_s> _gyro_pub{ORB_ID(sensor_gyro)};
	vIDI::PublicationMulti<sensor_gyro_fifo_s> _gyro_fifo_pub{ORB_ID(sensor_gyro_fifo)};
	const uint32_t _device_id;
	const uint32_t _interval_us;
};

} // namespace sensors_test
