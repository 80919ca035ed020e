#pragma once
// The gimbal manager's shared record between its inputs and its output, and its parameters.

#include <drivers/drv_hrt.h>

#include <stdint.h>

namespace gimbal
{

constexpr float kPi = 3.14159265358979f;

struct Parameters {
	int32_t mnt_mode_in;
	int32_t mnt_mode_out;
	int32_t mnt_mav_sysid;
	int32_t mnt_mav_compid;
	int32_t mnt_man_pitch;
	int32_t mnt_man_roll;
	int32_t mnt_man_yaw;
	int32_t mnt_do_stab;
	float mnt_max_pitch;    // deg
	float mnt_min_pitch;    // deg
	float mnt_range_roll;   // deg
	float mnt_range_yaw;    // deg
	int32_t mav_sysid;
	int32_t mav_compid;
	float mnt_rate_pitch;   // deg/s
	float mnt_rate_yaw;     // deg/s
	int32_t mnt_rc_in_mode;
	float mnt_lnd_p_min;    // deg
	float mnt_lnd_p_max;    // deg
	float mnt_tau;          // s
};

// Reads every parameter; -ENOENT when one of them does not exist.
int read_parameters(Parameters &parameters);

enum class MntModeIn : int32_t {
	MNT_MODE_IN_DISABLED = -1,
	MNT_MODE_IN_AUTO = 0,
	MNT_MODE_IN_RC = 1,
	MNT_MODE_IN_MAVLINK_ROI = 2,
	MNT_MODE_IN_MAVLINK_DO_MOUNT = 3,
	MNT_MODE_IN_MAVLINK_V2 = 4,
};

enum class MntModeOut : int32_t {
	AUX = 0,
	MAVLINK_V1 = 1,
	MAVLINK_V2 = 2,
};

enum class MntDoStabilize : int32_t {
	DISABLED = 0,
	ALL_AXES = 1,
	YAW_LOCK = 2,
	PITCH_LOCK = 3,
};

struct ControlData {
	enum class Type : uint8_t {
		Neutral = 0,
		Angle = 1,
		LonLat = 2,
	};

	enum class Frame : uint8_t {
		AngleBodyFrame = 0,
		AngularRate = 1,
		AngleAbsoluteFrame = 2,
	};

	struct TypeAngle {
		float q[4];                 // w, x, y, z; all NaN = not given
		float angular_velocity[3];  // rad/s; NaN = not given
		Frame frames[3];            // roll, pitch, yaw
	};

	struct TypeLonLat {
		double lon;                 // deg
		double lat;                 // deg
		float altitude;             // m, as the global position
		float roll_offset;          // rad, NaN = none
		float pitch_offset;
		float yaw_offset;
		float pitch_fixed_angle;    // rad; below -pi or NaN: from the geometry
	};

	union TypeData {
		TypeAngle angle;
		TypeLonLat lonlat;
	};

	Type type{Type::Neutral};
	TypeData type_data{};
	uint8_t sysid_primary_control{0};
	uint8_t compid_primary_control{0};
	uint8_t device_compid{0};
	hrt_abstime timestamp_last_update{0};
};

} // namespace gimbal
