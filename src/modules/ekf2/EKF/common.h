// Shared vocabulary of the estimator core: state layout, sample records, enumerations and status words.
#pragma once

#include <cstdint>

#include <matrix/math.hpp>

namespace estimator
{

using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

static constexpr float CONSTANTS_ONE_G = 9.80665f;
static constexpr float CONSTANTS_EARTH_SPIN_RATE = 7.292115e-5f;
static constexpr float CONSTANTS_RADIUS_OF_EARTH = 6371000.f;
// 2^-23, the gap between 1 and the next larger float. predictCovariance tests the sum of its
// filter times against it before setting the filter parameters.
static constexpr float kFloatEpsilon = 1.1920929e-7f;

// Time limits (us).
static constexpr uint64_t BARO_MAX_INTERVAL = 200000;
static constexpr uint64_t EV_MAX_INTERVAL = 200000;
static constexpr uint64_t GNSS_MAX_INTERVAL = 500000;
static constexpr uint64_t GNSS_YAW_MAX_INTERVAL = 1500000;
static constexpr uint64_t MAG_MAX_INTERVAL = 500000;
static constexpr uint64_t RNGBC_MAX_INTERVAL = 5000000;
static constexpr uint64_t BADACC_PROBATION = 3000000;
// 10 s. updateGroundEffect uses it to drop the ground effect flag when no terrain estimate can
// decide: last raised at 30 s, the flag falls after 40 s.
static constexpr uint64_t GNDEFFECT_TIMEOUT = 10000000;
// Accelerometer noise (m/s^2) used on clipping axes and with bad vertical acceleration.
static constexpr float BADACC_BIAS_PNOISE = 4.9f;

static constexpr uint8_t kBufferLengthDefault = 12;
static constexpr int MAX_AGP_INSTANCES = 4;

// Position of one group of error states in the error-state vector.
struct IdxDof {
	uint32_t idx;
	// Number of error states, which can be less than the number of values stored for the same
	// quantity.
	uint32_t dof;
};

namespace State
{
// The attitude has three error states, a rotation vector, against four quaternion values in
// StateSample. From velocity on, an index here is thus one lower than the place among the 25
// nominal values: velocity starts at 3 here and at 4 there.
static constexpr IdxDof quat_nominal{0, 3};
static constexpr IdxDof vel{3, 3};
static constexpr IdxDof pos{6, 3};
static constexpr IdxDof gyro_bias{9, 3};
static constexpr IdxDof accel_bias{12, 3};
static constexpr IdxDof mag_I{15, 3};
static constexpr IdxDof mag_B{18, 3};
static constexpr IdxDof wind_vel{21, 2};
static constexpr IdxDof terrain{23, 1};
// Ends one past terrain, 23 + 1. A new group must keep this a multiple of four, which the
// block-wise covariance prediction asserts at compile time.
static constexpr uint8_t size{24};
} // namespace State

// Nominal state (25 values).
struct StateSample {
	Quatf quat_nominal{};
	Vector3f vel{};
	Vector3f pos{};
	Vector3f gyro_bias{};
	Vector3f accel_bias{};
	Vector3f mag_I{};
	Vector3f mag_B{};
	Vector2f wind_vel{};
	float terrain{};
};

enum class PositionFrame : uint8_t { LOCAL_FRAME_NED = 0, LOCAL_FRAME_FRD = 1 };
enum class VelocityFrame : uint8_t { LOCAL_FRAME_NED = 0, LOCAL_FRAME_FRD = 1, BODY_FRAME_FRD = 2 };
enum GeoDeclinationMask : uint8_t { USE_GEO_DECL = 1, SAVE_GEO_DECL = 2 };
enum MagFuseType : uint8_t { AUTO = 0, HEADING = 1, NONE = 5, INIT = 6 };
enum class HeightSensor : uint8_t { BARO = 0, GNSS = 1, RANGE = 2, EV = 3, UNKNOWN = 4 };
enum class PositionSensor : uint8_t { UNKNOWN = 0, GNSS = 1, EV = 2 };
// Bits of ekf2_imu_ctrl, combined by addition: 3 selects both biases without the gravity vector.
// As this is a scoped enum, a value needs a cast before it can be masked with the parameter.
enum class ImuCtrl : uint8_t { GyroBias = 1, AccelBias = 2, GravityVector = 4 };
enum class GnssCtrl : uint8_t { HPOS = 1, VPOS = 2, VEL = 4, YAW = 8 };
enum class GnssMode : uint8_t { kAuto = 0, kDeadReckoning = 1 };
enum class RngCtrl : uint8_t { DISABLED = 0, CONDITIONAL = 1, ENABLED = 2 };
enum class EvCtrl : uint8_t { HPOS = 1, VPOS = 2, VEL = 4, YAW = 8 };
enum class MagCheckMask : uint8_t { STRENGTH = 1, INCLINATION = 2, FORCE_WMM = 4 };
enum class FlowGyroSource : uint8_t { Auto = 0, Internal = 1 };

// Angle and velocity changes over an interval, not rates. Each has its own duration, so a bias is
// taken off as delta_ang - gyro_bias * delta_ang_dt; for the covariance step the two durations are
// averaged.
struct imuSample {
	uint64_t time_us{};
	Vector3f delta_ang{};
	Vector3f delta_vel{};
	float delta_ang_dt{};
	float delta_vel_dt{};
	// One flag for each axis. A set flag replaces the accelerometer noise of that axis by
	// BADACC_BIAS_PNOISE in predictCovariance and leaves the other axes alone.
	bool delta_vel_clipping[3] {};
};

struct gnssSample {
	uint64_t time_us{};
	// Double precision matters here: near 180 a float moves in steps of about 1.5e-5, which in
	// degrees is some 1.7 m on the ground.
	double lat{};
	double lon{};
	float alt{};
	Vector3f vel{};
	float hacc{};
	float vacc{};
	float sacc{};
	uint8_t fix_type{};
	uint8_t nsats{};
	float pdop{};
	float yaw{};
	float yaw_acc{};
	float yaw_offset{};
	bool spoofed{};
	bool jammed{};
	Vector3f pos_body{};
};

struct magSample {
	uint64_t time_us{};
	Vector3f mag{};
	bool reset{};
};

struct baroSample {
	uint64_t time_us{};
	float hgt{};
	bool reset{};
};

struct airspeedSample {
	uint64_t time_us{};
	float true_airspeed{};
	float eas2tas{};
};

struct flowSample {
	uint64_t time_us{};
	Vector2f flow_rate{};
	Vector3f gyro_rate{};
	uint8_t quality{};
};

struct extVisionSample {
	uint64_t time_us{};
	Vector3f pos{};
	Vector3f vel{};
	Quatf quat{};
	Vector3f position_var{};
	Vector3f velocity_var{};
	Vector3f orientation_var{};
	PositionFrame pos_frame{PositionFrame::LOCAL_FRAME_NED};
	VelocityFrame vel_frame{VelocityFrame::LOCAL_FRAME_NED};
	uint8_t reset_counter{};
	int8_t quality{};
};

struct auxVelSample {
	uint64_t time_us{};
	Vector2f vel{};
	Vector2f velVar{};
};

struct dragSample {
	uint64_t time_us{};
	Vector2f accelXY{};
};

struct rangingBeaconSample {
	uint64_t time_us{};
	uint8_t beacon_id{};
	float range_m{};
	float range_var{};
	double beacon_lat{};
	double beacon_lon{};
	float beacon_alt{};
};

// Vehicle condition reported from outside the estimator, taken over by controlSystemFlags at the
// delayed fusion time. Without a new sample the earlier flags stay in force.
struct systemFlagUpdate {
	uint64_t time_us{};
	bool at_rest{};
	bool in_air{};
	bool is_fixed_wing{};
	bool gnd_effect{};
	bool constant_pos{};
	bool in_transition{};
};

// One aiding source: selected by the operator and available by its control parameter.
struct FusionSensor {
	// Both flags are required before a source is used, as controlFusionModes shows for GNSS, where
	// a missing one stops the fusion.
	bool enabled{};
	bool available{};
};

struct FusionControl {
	FusionSensor gps{};
	FusionSensor of{};
	FusionSensor ev{};
	FusionSensor agp[MAX_AGP_INSTANCES] {};
	FusionSensor baro{};
	FusionSensor rng{};
	FusionSensor mag{};
	FusionSensor aspd{};
	FusionSensor rngbcn{};
};

// The flags and value share the same 64 bits, so the whole set can be copied or compared as one
// number. There are 51 flags, and fake_pos is already the 33rd, so a 32-bit word would not hold
// them. New flags belong at the end, since an insertion moves the bits of the later ones and
// changes the meaning of value.
union filter_control_status_u {
	struct {
		uint64_t tilt_align              : 1;
		uint64_t yaw_align               : 1;
		uint64_t gnss_pos                : 1;
		uint64_t opt_flow                : 1;
		uint64_t mag_hdg                 : 1;
		uint64_t mag_3D                  : 1;
		uint64_t mag_dec                 : 1;
		uint64_t in_air                  : 1;
		uint64_t wind                    : 1;
		uint64_t baro_hgt                : 1;
		uint64_t rng_hgt                 : 1;
		uint64_t gps_hgt                 : 1;
		uint64_t ev_pos                  : 1;
		uint64_t ev_yaw                  : 1;
		uint64_t ev_hgt                  : 1;
		uint64_t fuse_beta               : 1;
		uint64_t mag_field_disturbed     : 1;
		uint64_t fixed_wing              : 1;
		uint64_t mag_fault               : 1;
		uint64_t fuse_aspd               : 1;
		uint64_t gnd_effect              : 1;
		uint64_t rng_stuck               : 1;
		uint64_t gnss_yaw                : 1;
		uint64_t mag_aligned_in_flight   : 1;
		uint64_t ev_vel                  : 1;
		uint64_t synthetic_mag_z         : 1;
		uint64_t vehicle_at_rest         : 1;
		uint64_t gnss_yaw_fault          : 1;
		uint64_t rng_fault               : 1;
		uint64_t inertial_dead_reckoning : 1;
		uint64_t wind_dead_reckoning     : 1;
		uint64_t rng_kin_consistent      : 1;
		uint64_t fake_pos                : 1;
		uint64_t fake_hgt                : 1;
		uint64_t gravity_vector          : 1;
		uint64_t mag                     : 1;
		uint64_t ev_yaw_fault            : 1;
		uint64_t mag_heading_consistent  : 1;
		uint64_t aux_gpos                : 1;
		uint64_t rng_terrain             : 1;
		uint64_t opt_flow_terrain        : 1;
		uint64_t valid_fake_pos          : 1;
		uint64_t constant_pos            : 1;
		uint64_t baro_fault              : 1;
		uint64_t gnss_vel                : 1;
		uint64_t gnss_fault              : 1;
		uint64_t yaw_manual              : 1;
		uint64_t gnss_hgt_fault          : 1;
		uint64_t in_transition           : 1;
		// Worked out at the end of controlFusionModes from the sources in use. While it is clear,
		// the covariance code cuts the yaw error off from the other states.
		uint64_t heading_observable      : 1;
		uint64_t rngbcn_fusion           : 1;
	} flags;
	uint64_t value;
};

union fault_status_u {
	struct {
		uint32_t bad_mag_x        : 1;
		uint32_t bad_mag_y        : 1;
		uint32_t bad_mag_z        : 1;
		uint32_t bad_hdg          : 1;
		uint32_t bad_mag_decl     : 1;
		uint32_t bad_airspeed     : 1;
		uint32_t bad_sideslip     : 1;
		uint32_t bad_optflow_X    : 1;
		uint32_t bad_optflow_Y    : 1;
		// Keeps bit 9 occupied so that the two accelerometer flags stay at bits 10 and 11.
		uint32_t unused_9         : 1;
		// Raises the accelerometer noise on all three axes in predictCovariance, not just on the
		// vertical one.
		uint32_t bad_acc_vertical : 1;
		uint32_t bad_acc_clipping : 1;
	} flags;
	uint32_t value;
};

union information_event_status_u {
	struct {
		uint32_t gps_checks_passed          : 1;
		uint32_t reset_vel_to_gps           : 1;
		uint32_t reset_vel_to_flow          : 1;
		uint32_t reset_vel_to_vision        : 1;
		uint32_t reset_vel_to_zero          : 1;
		uint32_t reset_pos_to_last_known    : 1;
		uint32_t reset_pos_to_gps           : 1;
		uint32_t reset_pos_to_vision        : 1;
		uint32_t starting_gps_fusion        : 1;
		uint32_t starting_vision_pos_fusion : 1;
		uint32_t starting_vision_vel_fusion : 1;
		uint32_t starting_vision_yaw_fusion : 1;
		uint32_t yaw_aligned_to_imu_gps     : 1;
		uint32_t reset_hgt_to_baro          : 1;
		uint32_t reset_hgt_to_gps           : 1;
		uint32_t reset_hgt_to_rng           : 1;
		uint32_t reset_hgt_to_ev            : 1;
		uint32_t reset_pos_to_ext_obs       : 1;
		uint32_t reset_wind_to_ext_obs      : 1;
	} flags;
	uint32_t value;
};

// Check-enable bits of ekf2_gps_check (ordered differently from the fail status).
enum class GnssChecksMask : uint16_t {
	// Powers of two, so checks combine by addition: 5 enables kNsats and kHacc.
	kNsats = 1, kPdop = 2, kHacc = 4, kVacc = 8, kSacc = 16, kHdrift = 32, kVdrift = 64,
	kHspd = 128, kVspd = 256, kSpoofed = 512, kFix = 1024, kJammed = 2048
};

namespace sensor
{
static constexpr uint64_t RNG_MAX_INTERVAL = 200000;

struct rangeSample {
	uint64_t time_us{};
	float rng{};
	int8_t quality{};
};
} // namespace sensor

} // namespace estimator
