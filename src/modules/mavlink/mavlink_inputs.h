/*
 * Takes received messages one at a time through handle_message and sorts them to private handlers,
 * whose results leave through the publications held as members. The static conversions touch no
 * member, so they can be called with plain structs and a chosen time, without a link. Little is
 * kept between messages: the ids of the follow-target station and the correction assembler, which
 * starts out null. The link and the time sync object are borrowed, so both have to outlive this
 * one.
 */
#pragma once
// The receiver's simpler input messages: operator input (manual control, RC override, mode changes),
// external sensors, peer status, payload control, Remote-ID data, tunnels and debug values, each turned
// into its topic.

#include <mavlink_channel.h>
#include <mavlink_messages.h>

#include <drivers/drv_hrt.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/aux_global_position.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/cellular_status.h>
#include <vidi/topics/debug_array.h>
#include <vidi/topics/debug_key_value.h>
#include <vidi/topics/debug_value.h>
#include <vidi/topics/debug_vect.h>
#include <vidi/topics/distance_sensor.h>
#include <vidi/topics/follow_target.h>
#include <vidi/topics/generator_status.h>
#include <vidi/topics/gimbal_device_attitude_status.h>
#include <vidi/topics/gimbal_device_information.h>
#include <vidi/topics/gimbal_manager_set_attitude.h>
#include <vidi/topics/gimbal_manager_set_manual_control.h>
#include <vidi/topics/gps_inject_data.h>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/irlock_report.h>
#include <vidi/topics/landing_target_pose.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/mavlink_tunnel.h>
#include <vidi/topics/obstacle_distance.h>
#include <vidi/topics/onboard_computer_status.h>
#include <vidi/topics/open_drone_id_operator_id.h>
#include <vidi/topics/open_drone_id_self_id.h>
#include <vidi/topics/open_drone_id_system.h>
#include <vidi/topics/transponder_report.h>
#include <vidi/topics/vehicle_command.h>

class Mavlink;
class MavlinkTimesync;
namespace gnss
{
// Held by pointer, so the type may stay incomplete here; code that creates or deletes an assembler
// needs its full definition.
class GpsRtcmMessageAssembler;
}

class MavlinkInputs
{
public:
	MavlinkInputs(Mavlink *mavlink, MavlinkTimesync &timesync) : _mavlink(mavlink), _timesync(timesync) {}
	~MavlinkInputs();
	// A copy would hold the same raw assembler pointer as its source, leaving two objects that
	// each believe they own it.
	MavlinkInputs(const MavlinkInputs &) = delete;
	MavlinkInputs &operator=(const MavlinkInputs &) = delete;

	// gcs_sysid/gcs_compid: the ground station this link has a heartbeat from (sysid 0: none).
	void handle_message(const mav::message_s &msg, uint8_t gcs_sysid, uint8_t gcs_compid);

	// The conversions, also used by tests.
	static bool manual_control(const mav::manual_control_s &m, int instance, hrt_abstime now,
				   manual_control_setpoint_s &out);
	// The channel count ends at the last channel in use, not at the first gap: in the link tests
	// 65535 from channel 5 on gives 4, while zeros in channels 5 to 8 followed by 65535 still give
	// 8.
	static void rc_override(const mav::rc_channels_override_s &m, hrt_abstime now, input_rc_s &out);
	// The three thresholds are fractions, not percent. With 0.15, 0.07 and 0.05, a report of 6
	// percent becomes 0.06 and lands in the critical band. Cells are summed up to the first 65535,
	// so 4000, 4000, 65535, 4000 is two cells and 8 V.
	static void battery(const mav::battery_status_s &m, hrt_abstime now, float low, float critical,
			    float emergency, battery_status_s &out);
	// Centimetres become metres and the covariance is scaled by the square of that: 250 gives 2.5
	// m and 4 gives 4e-4. A signal quality of 0 means unknown and becomes -1; 1 becomes 0.
	static void distance_sensor(const mav::distance_sensor_s &m, uint32_t device_id, hrt_abstime now,
				    distance_sensor_s &out);
	// The low three bits carry the bus type, 6 for MAVLink.
	static uint32_t device_id(int link_instance, uint8_t sysid, uint8_t devtype);

private:
	void handle_manual_control(const mav::message_s &msg);
	void handle_follow_target(const mav::message_s &msg, uint8_t gcs_sysid, uint8_t gcs_compid);
	void handle_rc_override(const mav::message_s &msg);
	void handle_set_mode(const mav::message_s &msg);
	void handle_set_gps_global_origin(const mav::message_s &msg);
	void handle_battery_status(const mav::message_s &msg);
	void handle_gps_rtcm_data(const mav::message_s &msg);
	void handle_landing_target(const mav::message_s &msg);
	void handle_tunnel(const mav::message_s &msg);
	// Each true when the message was one of its own (and published).
	bool handle_sensor_and_status(const mav::message_s &msg);
	bool handle_payload(const mav::message_s &msg);
	bool handle_debug(const mav::message_s &msg);
	void publish_command(vehicle_command_s &cmd, const mav::message_s &msg);

	Mavlink *const _mavlink;
	MavlinkTimesync &_timesync;
	gnss::GpsRtcmMessageAssembler *_rtcm_assembler{nullptr};   // on the first correction

	// A PublicationMulti takes a topic instance of its own, so two links carrying pilot input do
	// not overwrite each other's records; the plain Publication members write to the topic's
	// shared instance.
	vIDI::PublicationMulti<manual_control_setpoint_s> _manual_control_input_pub{ORB_ID(manual_control_input)};
	vIDI::PublicationMulti<input_rc_s> _rc_pub{ORB_ID(input_rc)};
	vIDI::Publication<vehicle_command_s> _cmd_pub{ORB_ID(vehicle_command)};
	vIDI::PublicationMulti<distance_sensor_s> _distance_sensor_pub{ORB_ID(distance_sensor)};
	vIDI::Publication<obstacle_distance_s> _obstacle_distance_pub{ORB_ID(obstacle_distance)};
	vIDI::PublicationMulti<battery_status_s> _battery_pub{ORB_ID(battery_status)};
	vIDI::PublicationMulti<gps_inject_data_s> _gps_inject_pub{ORB_ID(gps_inject_data)};
	vIDI::PublicationMulti<aux_global_position_s> _aux_global_position_pub{ORB_ID(aux_global_position)};
	vIDI::Publication<transponder_report_s> _transponder_pub{ORB_ID(transponder_report)};
	vIDI::Publication<cellular_status_s> _cellular_pub{ORB_ID(cellular_status)};
	vIDI::Publication<generator_status_s> _generator_pub{ORB_ID(generator_status)};
	vIDI::Publication<onboard_computer_status_s> _onboard_computer_pub{ORB_ID(onboard_computer_status)};
	vIDI::Publication<gimbal_manager_set_attitude_s> _gimbal_set_attitude_pub{ORB_ID(gimbal_manager_set_attitude)};
	vIDI::Publication<gimbal_manager_set_manual_control_s> _gimbal_manual_pub{ORB_ID(gimbal_manager_set_manual_control)};
	vIDI::Publication<gimbal_device_information_s> _gimbal_info_pub{ORB_ID(gimbal_device_information)};
	vIDI::Publication<gimbal_device_attitude_status_s> _gimbal_status_pub{ORB_ID(gimbal_device_attitude_status)};
	vIDI::Publication<landing_target_pose_s> _landing_target_pub{ORB_ID(landing_target_pose)};
	vIDI::Publication<irlock_report_s> _irlock_pub{ORB_ID(irlock_report)};
	vIDI::Publication<follow_target_s> _follow_target_pub{ORB_ID(follow_target)};
	uint8_t _follow_target_sysid{0};   // the station whose target reports are taken (0: none yet)
	// Compared together with the system id: a report from 255/191 is refused while 255/190 is the
	// station followed.
	uint8_t _follow_target_compid{0};
	vIDI::Publication<open_drone_id_self_id_s> _odid_self_id_pub{ORB_ID(open_drone_id_self_id)};
	vIDI::Publication<open_drone_id_operator_id_s> _odid_operator_id_pub{ORB_ID(open_drone_id_operator_id)};
	vIDI::Publication<open_drone_id_system_s> _odid_system_pub{ORB_ID(open_drone_id_system)};
	vIDI::Publication<mavlink_tunnel_s> _tunnel_pub{ORB_ID(mavlink_tunnel)};
	vIDI::Publication<mavlink_tunnel_s> _esc_passthru_pub{ORB_ID(esc_serial_passthru)};
	vIDI::Publication<mavlink_tunnel_s> _io_passthru_pub{ORB_ID(io_serial_passthru)};
	vIDI::Publication<debug_key_value_s> _debug_key_value_pub{ORB_ID(debug_key_value)};
	vIDI::Publication<debug_value_s> _debug_value_pub{ORB_ID(debug_value)};
	vIDI::Publication<debug_vect_s> _debug_vect_pub{ORB_ID(debug_vect)};
	vIDI::Publication<debug_array_s> _debug_array_pub{ORB_ID(debug_array)};
};
