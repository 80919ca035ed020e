#pragma once
// The simulated world: the single source of truth that every simulated chip measures.
//
// Two modes. Scripted: the vehicle stands still (level or tilted) or follows a scripted motion made of
// segments of constant body rates, optionally repeated; the state is a closed-form function of the
// virtual time, so any chip may ask for any instant (sensor tests). Flight: a rigid-body model driven
// by the motors is stepped at 4 kHz as a deadline of the virtual clock; chips read the latest step.
// The truth is computed with Eigen, never with the system's own matrix library under test.

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <GeographicLib/LocalCartesian.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kav_host/lockstep.h>
#include <world/board_thermal.h>
#include <world/gaussian.h>
#include <world/hand.h>
#include <world/scenario.h>

namespace kav::world
{

constexpr double kGravity = 9.80665;   // m/s^2

struct VehicleModel;
class FlightModel;

// Constant body angular rate for a duration.
struct MotionSegment {
	uint64_t duration_us;
	Eigen::Vector3d rate_body;   // rad/s, FRD body axes
};

// The vehicle's true state at one instant.
struct Truth {
	uint64_t time_us{0};
	Eigen::Quaterniond attitude{Eigen::Quaterniond::Identity()};   // rotation from body (FRD) to NED
	Eigen::Vector3d rate_body{Eigen::Vector3d::Zero()};   // rad/s
	Eigen::Vector3d specific_force_body{Eigen::Vector3d::Zero()};   // m/s^2: what an ideal accelerometer reads
	Eigen::Vector3d position_ned{Eigen::Vector3d::Zero()};   // m
	Eigen::Vector3d velocity_ned{Eigen::Vector3d::Zero()};   // m/s
	double latitude_deg{0.0};
	double longitude_deg{0.0};
	double altitude_m{0.0};                 // above mean sea level
	Eigen::Vector3d magnetic_field_body{Eigen::Vector3d::Zero()};   // gauss
	double air_pressure_pa{0.0};
	double air_temperature_c{0.0};
	double battery_voltage_v{0.0};          // at the terminals
	double battery_current_a{0.0};
	double battery_remaining{1.0};          // 0..1
	double airspeed_m_s{0.0};               // true airspeed, through the wind and its gusts
	double alpha_rad{0.0};                  // angle of attack
	double beta_rad{0.0};                   // sideslip
	double dynamic_pressure_pa{0.0};        // of the body-x airspeed: what a pitot along x measures
	double ground_height_m{0.0};            // of the ground under the vehicle above the start place
};

// Distance from the vehicle along a body axis (unit vector, FRD) to the ground under it, taken as
// flat there: what a rangefinder along that axis measures; infinity when the axis does not point
// down to the ground.
double distance_to_ground(const Truth &t, const Eigen::Vector3d &axis_body);

// A landing beacon of the scenario on the ground.
struct WorldBeacon {
	Eigen::Vector3d position_ned{Eigen::Vector3d::Zero()};   // m from the start place
	uint16_t signature{1};
};

// An aircraft of the scenario's traffic at one instant.
struct TrafficTruth {
	uint32_t icao{0};
	std::string callsign;
	double latitude_deg{0.0};
	double longitude_deg{0.0};
	double altitude_m{0.0};                 // above mean sea level
	Eigen::Vector3d velocity_ned{Eigen::Vector3d::Zero()};   // m/s
};

class World
{
public:
	static World &instance();

	// Standing still with the given attitude (identity: level, facing north).
	void set_at_rest(const Eigen::Quaterniond &attitude = Eigen::Quaterniond::Identity());
	// Scripted rotation from the start attitude, beginning at start_us; after the last segment the
	// script repeats or the vehicle keeps its last attitude at rest.
	void set_motion(const Eigen::Quaterniond &start_attitude, const std::vector<MotionSegment> &segments,
			bool repeat, uint64_t start_us = 0);

	// A sinusoidal vibration on top of the motion: body rate amplitude * sin(2 pi f t) per axis
	// (rad/s); a zero amplitude or frequency switches it off.
	void set_vibration(double frequency_hz, const Eigen::Vector3d &amplitude);

	Truth truth(uint64_t time_us) const;
	// The two parts of the truth an IMU samples (without copying the rest, tens of thousands of times
	// per virtual second) at n instants under one taking of the lock: for each k in order,
	// changed(rate_body, specific_force_body) when the truth for times[k] is another than the one of
	// serial (which becomes the new truth's, never 0), then each(k).
	template <typename Changed, typename Each>
	void inertial_truths(const uint64_t *times, size_t n, uint64_t &serial, Changed &&changed, Each &&each) const
	{
		std::lock_guard g(_lock);

		// flying, every instant has the truth of the latest step
		const size_t per_truth = _flight != nullptr ? n : 1;

		for (size_t k = 0; k < n;) {
			const InertialTruth &t = inertial_truth_locked(times[k]);

			if (t.serial != serial) {
				serial = t.serial;
				changed(t.rate_body, t.specific_force_body);
			}

			for (const size_t end = k + per_truth; k < end; ++k) {
				each(k);
			}
		}
	}

	// What the output pins carry now: for each output 0..count-1 the high time of its pulses and
	// whether pulses are seen at all. Called with the big lock held, once a step.
	using PulseReader = void (*)(int count, double *high_us, bool *seen);

	// Flight mode: the vehicle at rest on the ground of the scenario's start place, stepped from the
	// next 250 us boundary of the virtual clock on (the scenario's times count from there); the motors
	// follow what the reader sees. 0, or
	// -EINVAL for a vehicle model that cannot fly, -ENOMEM.
	int start_flight(const VehicleModel &vehicle, const Scenario &scenario, PulseReader reader);
	// Back to the scripted mode at rest (also what set_at_rest and set_motion do).
	void stop_flight();
	bool flying() const;
	// The rotor on output i (0..): its speed (rpm) and its motor's current (A); false when not flying or
	// no rotor is on the output.
	bool rotor(int output, double &rpm, double &current_a) const;

	// Writes the truth every 20 ms of flight to a host file (one line a sample, header first).
	// 0, or a negative errno.
	int open_truth_log(const char *path);

	// The scripted sticks now (roll, pitch, yaw, throttle); false before the first stick event.
	bool sticks(double out[4]) const;
	// The scenario's aircraft that have appeared by the time (flying only; none otherwise).
	std::vector<TrafficTruth> traffic(uint64_t time_us) const;
	// Whether a scenario fault of the kind is active now (sensor: by name).
	bool fault_active(FaultKind kind, const char *sensor = nullptr) const;
	// The flight's beacons that are lit now (none without a flight or in a beacon fault).
	std::vector<WorldBeacon> beacons() const;
	// Told (big lock held) when the scenario's PWM source changes: pulse and period in us, 0 0 off.
	// One listener; null removes it.
	using PwmListener = void (*)(void *ctx, uint32_t width_us, uint32_t period_us);
	void set_pwm_listener(PwmListener listener, void *ctx);
	// Whether any sensor is faulty now, without the lock (the chips ask on every transfer).
	bool any_sensor_fault() const { return _sensor_faults.load(std::memory_order_acquire) != 0; }
	// A hand command from outside the clock (a datagram's thread): the next flight step applies it.
	void hand_command(const HandCommand &command);
	// Whether a hand holds the vehicle now (flying only).
	bool hand_held() const;
	// Whether the flight battery is plugged in (hand command battery; without the lock: the motor
	// outputs ask at every step).
	bool battery_supplying() const { return _battery_on.load(std::memory_order_acquire); }

	// Whether a scenario fault silences the ESC on output i (0..) now.
	bool esc_silent(int output) const;

	// The IMU board's thermal model from now on, read by the inertial chips for their temperature
	// (nullptr: none, each chip warms by its own error model); the board starts at the ambient
	// temperature with the heater off.
	void set_board_thermal(const BoardThermalModel *model);
	// The heater's switch (the I/O co-processor's heater output) at a time (none before the last
	// switching), powered from the battery.
	void set_heater(bool on, uint64_t time_us);
	// The board's temperature at a time and a bound of its rate (degC per us); false without a model.
	bool board_temperature(uint64_t time_us, double &temperature, double &rate_bound) const;
	// Changes at every switching of the heater and with the model.
	uint32_t board_thermal_epoch() const { return _thermal_epoch.load(std::memory_order_acquire); }

	// Runs the flight model for the tests of the world (big lock held by the clock).
	const FlightModel *flight_model() const { return _flight; }

private:
	World() = default;
	void truth_locked(uint64_t time_us, Truth &t) const;
	// The truth of the latest flight step (flight) or of the time (scripted), made once per step or time.
	const Truth &cached_truth_locked(uint64_t time_us) const;
	void fill_place_locked(Truth &t, const StartPlace &start) const;
	// flight: the battery's part of the truth
	void battery_locked(Truth &t) const;
	// a hand command: the hand's hold, the battery or the pitot
	void apply_command_locked(const HandCommand &command, uint64_t now_us);
	static void on_step(void *arg);
	void step_locked();
	void apply_events_locked(uint64_t now_us);
	void write_truth_locked();
	void stop_flight_locked();

	mutable kav::host::AsymmetricLock _lock;   // taken at every chip sample: no atomic operation on the scheduler's thread
	Eigen::Quaterniond _start_attitude{Eigen::Quaterniond::Identity()};
	std::vector<MotionSegment> _segments;
	uint64_t _start_us{0};
	uint64_t _period_us{0};
	bool _repeat{false};
	double _vibration_hz{0.0};
	Eigen::Vector3d _vibration_amplitude{Eigen::Vector3d::Zero()};

	// the magnetic field (NED, gauss) of the last place it was evaluated at
	mutable double _field_place[3] {1e9, 1e9, 1e9};
	// the geodetic place and the air of the last position asked for (chips ask many times a step)
	struct PlaceCache {
		bool valid{false};
		double position_ned[3] {};
		double start[3] {};
		double latitude_deg{0.0};
		double longitude_deg{0.0};
		double altitude_m{0.0};
		double pressure_pa{0.0};
		double temperature_c{0.0};
		// the local frame of start: made again only when the start place changes
		bool origin_valid{false};
		double origin_start[3] {};
		GeographicLib::LocalCartesian origin;
	};
	mutable PlaceCache _place;
	mutable Eigen::Vector3d _field_ned{Eigen::Vector3d::Zero()};
	mutable bool _field_body_valid{false};
	mutable double _field_attitude[4] {};
	mutable Eigen::Vector3d _field_body{Eigen::Vector3d::Zero()};

	// What a cached value was made at: the generation, a key (flight: the step count; scripted: the time)
	// and, flying, the model's moves().
	struct CacheStamp {
		bool valid{false};
		uint64_t generation{0};
		uint64_t key{0};
		uint64_t moves{0};

		bool current(uint64_t g, uint64_t k) const { return valid && generation == g && key == k; }
		// steps since that did not move the body
		bool same_body(uint64_t g, uint64_t m) const { return valid && generation == g && moves == m; }
		void take(uint64_t g, uint64_t k)
		{
			valid = true;
			generation = g;
			key = k;
		}
	};

	// the last truth computed: the chips sampled at one instant (or within one flight step) share it
	struct TruthCache {
		CacheStamp stamp{};
		uint64_t serial{0};   // counts the truths made
		Truth truth{};
	};
	mutable TruthCache _truth_cache{};

	// The inertial part of the truth at a time and its serial: flying without the hand, the latest
	// step's rates and specific force, made without the rest of the truth (its place, battery and air);
	// otherwise the truth cache's. Both serials come from one count, so that a serial names one content.
	struct InertialTruth {
		uint64_t serial{0};
		Eigen::Vector3d rate_body{Eigen::Vector3d::Zero()};
		Eigen::Vector3d specific_force_body{Eigen::Vector3d::Zero()};
	};
	struct InertialCache {
		CacheStamp stamp{};   // key: the step count
		InertialTruth truth{};
	};
	mutable InertialCache _inertial_cache{};
	mutable InertialTruth _inertial_other{};
	mutable uint64_t _truth_serials{0};
	const InertialTruth &inertial_truth_locked(uint64_t time_us) const;
	uint64_t _generation{0};   // changes with anything the truth depends on besides the time and the steps

	// flight mode
	FlightModel *_flight{nullptr};
	Scenario *_scenario{nullptr};
	PulseReader _reader{nullptr};
	size_t _next_event{0};
	uint64_t _flight_start_us{0};      // the first step; scenario times count from it
	double _commands[16] {};   // per output (kMaxOutputs): motors 0..1, then surfaces -1..1
	double _sticks[4] {};
	bool _sticks_set{false};
	unsigned _faults{0};              // active fault kinds (bit per kind)
	unsigned _silent_escs{0};         // outputs whose ESC a fault silences (bit per output)
	std::vector<std::string> _faulty_sensors;
	std::atomic<size_t> _sensor_faults{0};   // _faulty_sensors.size()
	FILE *_truth_file{nullptr};
	kav::host::ClockEvent _step_event;
	PwmListener _pwm_listener{nullptr};
	void *_pwm_listener_ctx{nullptr};
	Hand _hand;
	// hand commands from other threads, applied by the next step
	std::mutex _hand_pending_lock;
	std::vector<HandCommand> _hand_pending;
	std::atomic<bool> _hand_waiting{false};
	std::atomic<bool> _battery_on{true};
	double _pitot_pa{0.0};            // blown into the pitot (Pa)

	std::optional<BoardThermal> _thermal;
	std::atomic<uint32_t> _thermal_epoch{0};
};

// Error model of one inertial sensor (gyroscope and accelerometer of one chip).
struct ImuErrorModel {
	double gyro_noise_density{0.0};     // rad/s/sqrt(Hz)
	double accel_noise_density{0.0};    // m/s^2/sqrt(Hz)
	Eigen::Vector3d gyro_bias{Eigen::Vector3d::Zero()};    // rad/s, sensor frame
	Eigen::Vector3d accel_bias{Eigen::Vector3d::Zero()};   // m/s^2, sensor frame
	Eigen::Vector3d accel_scale{Eigen::Vector3d::Ones()};  // sensor frame: scale * true + bias
	double ambient_temperature{25.0};   // degC at power-up
	double self_heating{0.0};           // degC of warming at equilibrium
	double heating_time_constant_s{60.0};
	uint64_t seed{1};
};

// An inertial sensor mounted on the vehicle: the truth in its own axes plus its errors.
class ImuSensorModel
{
public:
	struct Motion {
		Eigen::Vector3d gyro;        // rad/s, sensor axes
		Eigen::Vector3d accel;       // m/s^2, sensor axes
	};

	struct Sample : Motion {
		double temperature;          // degC
	};

	// sensor_from_body: rotation from the vehicle's body axes into the chip's own axes.
	ImuSensorModel(const ImuErrorModel &errors, const Eigen::Matrix3d &sensor_from_body);

	void set_errors(const ImuErrorModel &errors);

	// The sample at a time; noise is that of the given output data rate. Deterministic in (seed, time).
	Sample sample(uint64_t time_us, double rate_hz) const;
	// The same without the temperature (an exponential), for a chip that needs it only now and then:
	// temperature(time_us) is the sample's.
	Motion motion(uint64_t time_us, double rate_hz) const;
	// n samples under one look-up of the world: use(k, m) with m the sample at times[k], its gyro noise
	// that of gyro_rate_hz and its accelerometer noise that of accel_rate_hz, in order (the world's lock
	// is held meanwhile). A sample for which accel(k) is false carries no noise on its accelerometer
	// (for a chip that takes only its gyro then: the accelerometer's last draw is saved).
	template <typename Accel, typename Use>
	void motions(const uint64_t *times, size_t n, double gyro_rate_hz, double accel_rate_hz, Accel &&accel,
		     Use &&use) const
	{
		if (gyro_rate_hz != _gyro_rate_hz || accel_rate_hz != _accel_rate_hz) {
			set_noise_rates(gyro_rate_hz, accel_rate_hz);
		}

		_world->inertial_truths(times, n, _truth_serial, [this](const Eigen::Vector3d &rate_body,
		const Eigen::Vector3d &specific_force_body) { take_truth(rate_body, specific_force_body); },
		[&](size_t k) { use(k, accel(k) ? measured<true>(times[k]) : measured<false>(times[k])); });
	}

	template <typename Use>
	void motions(const uint64_t *times, size_t n, double gyro_rate_hz, double accel_rate_hz, Use &&use) const
	{
		motions(times, n, gyro_rate_hz, accel_rate_hz, [](size_t) { return true; }, use);
	}

	// The chip's temperature: the board's when the world has a thermal model of it, else the error
	// model's warming from its power-up temperature.
	double temperature(uint64_t time_us) const;
	// The same, and a bound of how fast it changes from then on (degC per us: the warming only slows
	// down) until the epoch changes.
	double temperature(uint64_t time_us, double &rate_bound) const;
	uint32_t temperature_epoch() const { return _world->board_thermal_epoch(); }

private:
	// the truth of a new serial, into the chip's axes
	void take_truth(const Eigen::Vector3d &rate_body, const Eigen::Vector3d &specific_force_body) const;

	// noise on the truth kept for the serial plus the bias (on the accelerometer only with Accel)
	template <bool Accel>
	Motion measured(uint64_t time_us) const
	{
		// six values of the instant's key, a pair per axis: the gyro takes the first, the accelerometer
		// the second (none for a noise-free model: the draws are the dearest part of a sample; the gyro
		// alone needs the first five). Drawn first (nothing is held across the call) into a local, not
		// into the model: a value stored alone and read back as half of a pair stalls the load until
		// the store is done.
		double draws[3][2];

		if (_noisy) {
			gaussian_values(_errors.seed, time_us, &draws[0][0], Accel ? 6 : 5);
		}

		Motion s{_biased};

		if (_noisy) {
			for (int i = 0; i < 3; ++i) {
				s.gyro(i) += _gyro_noise * draws[i][0];

				if (Accel) {
					s.accel(i) += _accel_noise * draws[i][1];
				}
			}
		}

		return s;
	}

	void set_noise_rates(double gyro_rate_hz, double accel_rate_hz) const;

	ImuErrorModel _errors;
	Eigen::Matrix3d _sensor_from_body;
	const World *_world;
	bool _noisy{false};

	// the truth of the last serial sampled, in the chip's axes (the world's step is slower than the chips)
	mutable uint64_t _truth_serial{0};
	mutable Eigen::Vector3d _gyro_truth{Eigen::Vector3d::Zero()};
	mutable Eigen::Vector3d _accel_truth{Eigen::Vector3d::Zero()};
	mutable Motion _biased{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};   // the truth plus the bias
	// the noise of one value at the last rates asked for (NaN: none)
	mutable double _gyro_rate_hz{0.0};
	mutable double _accel_rate_hz{0.0};
	mutable double _gyro_noise{0.0};
	mutable double _accel_noise{0.0};

	// the temperature of the last time asked for
	mutable bool _temperature_valid{false};
	mutable uint64_t _temperature_time{0};
	mutable double _temperature{0.0};
};

} // namespace kav::world
