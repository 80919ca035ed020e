/*
 * Takes messages in through handle_message, with one private handler per message type and static
 * conversions that work only on their arguments, so the tests can run them without a link or
 * topics. Setpoints also depend on state kept between messages: the vehicle status and the sender
 * that holds OFFBOARD. The simulated battery rests on parameters that update_params reads at
 * construction and again on a parameter change. The conversions mark an absent value with NaN,
 * because zero would be a valid setpoint or measurement.
 */
#pragma once
// The receiver's companion and simulator inputs: offboard setpoints, external position and odometry
// estimates, and the hardware-in-the-loop sensors and state, each turned into its topics.

#include <mavlink_channel.h>
#include <mavlink_messages.h>

#include <drivers/drv_hrt.h>
#include <lib/geo/map_projection.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/differential_pressure.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/offboard_control_mode.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensor_optical_flow.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_odometry.h>
#include <vidi/topics/vehicle_rates_setpoint.h>
#include <vidi/topics/vehicle_status.h>

class Mavlink;
class MavlinkTimesync;
class KAVAccelerometer;
class KAVGyroscope;
class KAVMagnetometer;

class MavlinkCompanionInputs
{
public:
	// Simulated HIL sensors: bus type SIMULATION, bus 1, addresses 1, 3, 4, 5.
	static constexpr uint32_t HIL_IMU_DEVICE_ID = 0x14010C;
	// The middle byte is the address: 03 here, 04 and 05 in the next two, 01 in the one above. The
	// ids must stay distinct for the simulated sensors to be told apart.
	static constexpr uint32_t HIL_MAG_DEVICE_ID = 0x3030C;
	static constexpr uint32_t HIL_BARO_DEVICE_ID = 0x65040C;
	static constexpr uint32_t HIL_DIFF_PRESSURE_DEVICE_ID = 0x15050C;
	// Device types of one byte, not whole ids: hil_gps and optical_flow take the full id as an
	// argument.
	static constexpr uint8_t DEVTYPE_HIL_GPS = 0xAF;
	static constexpr uint8_t DEVTYPE_OPTICAL_FLOW_RAD = 0xB2;
	static constexpr uint8_t DEVTYPE_HIL_OPTICAL_FLOW = 0x16;

	// What became of a setpoint message.
	enum class Setpoint { Ok, UnsupportedFrame, Force, Invalid, Dropped };

	MavlinkCompanionInputs(Mavlink *mavlink, MavlinkTimesync &timesync) : _mavlink(mavlink), _timesync(timesync)
	{
		// Runs after the member initialisers below, so their 0 and NaN defaults cannot overwrite
		// what it reads.
		update_params();
	}
	~MavlinkCompanionInputs();
	// A copy would share the driver pointers and keep its own record of who holds OFFBOARD.
	MavlinkCompanionInputs(const MavlinkCompanionInputs &) = delete;
	MavlinkCompanionInputs &operator=(const MavlinkCompanionInputs &) = delete;

	// Re-reads the HIL battery's parameters (on a parameter change).
	void update_params();

	// True when the message was one of these (handled or dropped here).
	bool handle_message(const mav::message_s &msg);

	// The conversions, also used by tests.
	static Setpoint local_ned_setpoint(const mav::set_position_target_local_ned_s &m, const matrix::Dcmf &attitude,
					   trajectory_setpoint_s &sp, offboard_control_mode_s &ocm);
	// The references matter only when the mask uses the position: lpos must then hold a global
	// reference, frame 6 also needs a valid home altitude and frame 11 a valid terrain altitude,
	// else the result is Dropped.
	static Setpoint global_setpoint(const mav::set_position_target_global_int_s &m,
					const vehicle_local_position_s &lpos, const home_position_s &home,
					const vehicle_global_position_s &gpos, trajectory_setpoint_s &sp,
					offboard_control_mode_s &ocm);
	// Has only the setpoint to go by, so fields the mask leaves out must already be NaN in sp.
	static void fill_offboard_control_mode(const trajectory_setpoint_s &sp, offboard_control_mode_s &ocm);
	// Forward thrust is +x and lift is -z, since body z points down. The MAVLink type decides, and
	// for VTOL types the current vehicle_type does: type 22 flying as vehicle type 2 turns 0.6
	// into x = 0.6.
	static void fill_thrust(float (&thrust_body)[3], uint8_t vehicle_type, float thrust, int32_t mav_type);
	// False for an estimator type that has no topic; mocap set for a motion-capture estimate.
	static bool odometry(const mav::odometry_s &m, uint64_t timestamp_sample, vehicle_odometry_s &odom, bool &mocap);
	static void vision_position(const mav::vision_position_estimate_s &m, uint64_t timestamp_sample,
				    vehicle_odometry_s &odom);
	static void mocap_position(const mav::att_pos_mocap_s &m, uint64_t timestamp_sample, vehicle_odometry_s &odom);
	static void hil_gps(const mav::hil_gps_s &m, uint32_t device_id, hrt_abstime now, sensor_gps_s &gps);
	// One template serves both flow messages, which share their field names. It is only declared
	// here, so a file that merely includes this header links against instantiations made next to
	// the body.
	template<typename Flow>
	static void optical_flow(const Flow &m, uint32_t device_id, hrt_abstime now, sensor_optical_flow_s &flow);
	static void hil_battery(int32_t cells, float v_charged, float v_empty, hrt_abstime now, battery_status_s &bat);

private:
	template<typename Msg>
	static Msg decoded(const mav::message_s &msg)
	{
		Msg m;
		mav::decode(msg, m);
		return m;
	}

	void handle_message_set_position_target_local_ned(const mav::message_s &msg);
	void handle_message_set_position_target_global_int(const mav::message_s &msg);
	void handle_message_set_attitude_target(const mav::message_s &msg);
	void handle_message_odometry(const mav::message_s &msg);
	void handle_message_vision_position_estimate(const mav::message_s &msg);
	void handle_message_att_pos_mocap(const mav::message_s &msg);
	void handle_message_hil_sensor(const mav::message_s &msg);
	void handle_message_hil_state_quaternion(const mav::message_s &msg);
	void handle_message_hil_gps(const mav::message_s &msg);
	void handle_message_hil_optical_flow(const mav::message_s &msg);
	void handle_message_optical_flow_rad(const mav::message_s &msg);
	void publish_hil_battery();

	// Setpoints only with forwarding of external setpoints on, addressed to us, and while OFFBOARD
	// lasts from the one sender that first drove it.
	bool setpoint_accepted(const mav::message_s &msg, uint8_t target_system, uint8_t target_component);
	void report_setpoint(Setpoint result, const char *message, uint8_t frame);
	void publish_odometry(const vehicle_odometry_s &odom, bool mocap);
	bool imu_ready();

	Mavlink *const _mavlink;
	// Held by reference: the timesync object must outlive this one.
	MavlinkTimesync &_timesync;
	vehicle_status_s _vehicle_status{};
	// Sysid 255 with compid 190 gives 65470. Real keys run from 0 to 65535, so -1 can stand for no
	// sender.
	int _offboard_sender{-1};   // sysid << 8 | compid of the sender while OFFBOARD lasts

	KAVAccelerometer *_kav_accel{nullptr};
	KAVGyroscope *_kav_gyro{nullptr};
	KAVMagnetometer *_kav_mag{nullptr};
	MapProjection _global_local_proj_ref{};
	// NaN at first, so a height worked out before the reference is set is NaN too, not a plausible
	// number.
	float _global_local_alt0{NAN};
	int32_t _bat_n_cells{0};
	float _bat_v_charged{NAN};
	float _bat_v_empty{NAN};

	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_local_position_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _vehicle_global_position_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _home_position_sub{ORB_ID(home_position)};

	vIDI::Publication<offboard_control_mode_s> _offboard_control_mode_pub{ORB_ID(offboard_control_mode)};
	vIDI::Publication<trajectory_setpoint_s> _trajectory_setpoint_pub{ORB_ID(trajectory_setpoint)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _att_sp_pub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _mc_virtual_att_sp_pub{ORB_ID(mc_virtual_attitude_setpoint)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _fw_virtual_att_sp_pub{ORB_ID(fw_virtual_attitude_setpoint)};
	vIDI::Publication<vehicle_rates_setpoint_s> _rates_sp_pub{ORB_ID(vehicle_rates_setpoint)};
	// This topic and the next carry the same type; the mocap flag that odometry() sets and
	// publish_odometry takes tells the two kinds of estimate apart.
	vIDI::Publication<vehicle_odometry_s> _visual_odometry_pub{ORB_ID(vehicle_visual_odometry)};
	vIDI::Publication<vehicle_odometry_s> _mocap_odometry_pub{ORB_ID(vehicle_mocap_odometry)};
	vIDI::PublicationMulti<sensor_baro_s> _sensor_baro_pub{ORB_ID(sensor_baro)};
	vIDI::Publication<differential_pressure_s> _differential_pressure_pub{ORB_ID(differential_pressure)};
	vIDI::PublicationMulti<sensor_gps_s> _sensor_gps_pub{ORB_ID(sensor_gps)};
	vIDI::Publication<airspeed_s> _airspeed_pub{ORB_ID(airspeed)};
	// This topic and the next two are also subscribed to above, so a simulated state published
	// here can come back as input to later setpoints.
	vIDI::Publication<vehicle_attitude_s> _attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_global_position_s> _global_pos_pub{ORB_ID(vehicle_global_position)};
	vIDI::Publication<vehicle_local_position_s> _local_pos_pub{ORB_ID(vehicle_local_position)};
	vIDI::PublicationMulti<sensor_optical_flow_s> _sensor_optical_flow_pub{ORB_ID(sensor_optical_flow)};
	vIDI::PublicationMulti<battery_status_s> _battery_pub{ORB_ID(battery_status)};
};
