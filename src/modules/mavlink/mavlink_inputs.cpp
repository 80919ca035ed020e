// The receiver's simpler input messages turned into topics.

#include "mavlink_inputs.h"
#include "mavlink_main.h"
#include "mavlink_timesync.h"

#include <kav_platform_common/log.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/param.h>
#include <kav_platform_common/mavlink_log.h>
#include <rtcm_assembler.h>

#include <cmath>
#include <cstring>
#include <new>
#include <matrix/math.hpp>

namespace
{

// Returns the message as a value of its own, so callers can keep using it independently of msg.
template<typename Msg>
Msg decoded(const mav::message_s &msg)
{
	Msg m;
	mav::decode(msg, m);
	return m;
}

// Arrays of the same element type and length, copied whole.
template<typename T, size_t N>
void copy_array(T (&dst)[N], const T (&src)[N])
{
	// Both parameters deduce the same T and N, so a topic array whose type or length differs from
	// the message's fails to compile. That is what makes sizeof(dst) the right size for src too.
	memcpy(dst, src, sizeof(dst));
}

// A MAVLink stick value in [-1000, 1000] (or [0, 1000]) scaled by 0.001; 0 outside its range.
float stick(int16_t v, int16_t lo = -1000)
{
	// Values outside the range are not clamped: 500 gives 0.5, but 1001 gives 0 and not 1.
	// MAVLink's INT16_MAX for an unused axis therefore reads as a centred stick.
	return (v >= lo && v <= 1000) ? float(v) * 0.001f : 0.f;
}

float param_float(const char *name, float fallback)
{
	// The fallback is returned for an unknown parameter and for a failed read alike, whatever the
	// read may have left in v.
	float v = fallback;
	const param_t h = param_find(name);
	return (h != PARAM_INVALID && param_get(h, &v) == 0) ? v : fallback;
}

// Both buffers must hold at least 10 bytes. MAVLink names may fill all 10 without a terminator, so
// the last byte is given up for one: "abcdefghij" becomes "abcdefghi".
void copy_name10(char *dst, const char *src)
{
	memcpy(dst, src, 10);
	dst[9] = '\0';
}

// Decodes msg as a Mav into a zeroed topic stamped now, has fill set the rest, and publishes it.
template<typename Mav, typename Topic, template<typename> class Pub, typename Fill>
void relay(const mav::message_s &msg, Pub<Topic> &pub, Fill fill)
{
	// The order matters: the topic is zeroed and stamped before fill runs. Fields that fill leaves
	// alone stay 0, and fill may read the timestamp, as the global position case does, or replace
	// it, as the Remote ID system case does. Callers name only the message type; the topic type
	// follows from the publisher.
	const Mav m = decoded<Mav>(msg);
	Topic t{};
	t.timestamp = hrt_absolute_time();
	fill(m, t);
	pub.publish(t);
}

// A position in 1e-7 degrees as degrees.
template<typename Mav, typename Topic>
void lat_lon(const Mav &m, Topic &t)
{
	t.lat = double(m.lat) * 1e-7;
	t.lon = double(m.lon) * 1e-7;
}

// The sender, targets, flags and device of a gimbal manager request.
template<typename Mav, typename Topic>
void gimbal_request(const mav::message_s &msg, const Mav &m, Topic &s)
{
	// The origin comes from the message header, while the target and the gimbal device come from
	// the payload.
	s.origin_sysid = msg.sysid;
	s.origin_compid = msg.compid;
	s.target_system = m.target_system;
	s.target_component = m.target_component;
	s.flags = m.flags;
	s.gimbal_device_id = m.gimbal_device_id;
}

// A gimbal attitude and its angular velocity.
template<typename Mav, typename Topic>
void gimbal_attitude(const Mav &m, Topic &s)
{
	memcpy(s.q, m.q, sizeof(s.q));
	s.angular_velocity_x = m.angular_velocity_x;
	s.angular_velocity_y = m.angular_velocity_y;
	s.angular_velocity_z = m.angular_velocity_z;
}

} // namespace

MavlinkInputs::~MavlinkInputs()
{
	// Null unless an RTCM packet has arrived, which delete accepts.
	delete _rtcm_assembler;
}

// Packs link, sender and device type into one number, so the same kind of sensor from two senders,
// or over two links, gets different ids. The HIL handlers use it as well.
uint32_t MavlinkInputs::device_id(int link_instance, uint8_t sysid, uint8_t devtype)
{
	device::Device::DeviceId id{};
	id.devid_s.bus_type = device::Device::DeviceBusType_MAVLINK;
	// The bus number is kept to five bits, so link instances up to 31 stay distinct.
	id.devid_s.bus = uint8_t(link_instance) & 0x1f;
	id.devid_s.address = sysid;
	id.devid_s.devtype = devtype;
	return id.devid;
}

bool MavlinkInputs::manual_control(const mav::manual_control_s &m, int instance, hrt_abstime now,
				   manual_control_setpoint_s &out)
{
	// Target 0 addresses every vehicle. On false, out has not been touched, so the caller must not
	// publish it.
	if (m.target != 0 && m.target != mavlink_system.sysid) {
		return false;
	}

	out = {};
	out.timestamp = out.timestamp_sample = now;
	out.pitch = stick(m.x);
	out.roll = stick(m.y);
	out.yaw = stick(m.r);
	// Throttle arrives as 0 to 1000 and is spread over -1 to 1: 0 gives -1, 500 gives 0 and 1000
	// gives 1. The other axes already have their centre at 0 and go through stick().
	out.throttle = (m.z >= 0 && m.z <= 1000) ? float(m.z) * 0.002f - 1.f : 0.f;
	out.buttons = m.buttons;
	const int16_t aux[6] {m.aux1, m.aux2, m.aux3, m.aux4, m.aux5, m.aux6};
	float *const dst[6] {&out.aux1, &out.aux2, &out.aux3, &out.aux4, &out.aux5, &out.aux6};

	for (unsigned i = 0; i < 6; ++i) {
		// Bits 0 and 1 belong to other extension fields, so aux1 starts at bit 2: 0x04 enables
		// aux1 alone and 0x80 aux6 alone. An aux value whose bit is clear stays at the 0 set
		// above.
		if (m.enabled_extensions & (1u << (i + 2))) {
			*dst[i] = stick(aux[i]);
		}
	}

	out.valid = true;
	// Gives each link its own source number, with instance 0 reported as 2.
	out.data_source = uint8_t(instance + 2);
	return true;
}

void MavlinkInputs::rc_override(const mav::rc_channels_override_s &m, hrt_abstime now, input_rc_s &out)
{
	out = {};
	out.timestamp = out.timestamp_last_signal = now;
	const uint16_t values[18] {m.chan1_raw, m.chan2_raw, m.chan3_raw, m.chan4_raw, m.chan5_raw, m.chan6_raw,
				   m.chan7_raw, m.chan8_raw, m.chan9_raw, m.chan10_raw, m.chan11_raw, m.chan12_raw,
				   m.chan13_raw, m.chan14_raw, m.chan15_raw, m.chan16_raw, m.chan17_raw, m.chan18_raw};
	memcpy(out.values, values, sizeof(values));
	// Counts down from the last channel and stops at the first one in use. With 1500 on channels 1
	// to 8 and 0 on the rest, the count ends at 8. With 1500 on channel 10 and 0 on channel 9 it
	// stays 10, as gaps between used channels are not removed. If all are 65535 the count is 0.
	int count = 18;

	// trailing "ignore" values (65535, or 0 from channel 9 on) are not channels
	while (count > 0 && (values[count - 1] == UINT16_MAX || (count > 8 && values[count - 1] == 0))) {
		out.values[count - 1] = 0;
		--count;
	}

	out.channel_count = uint8_t(count);
	// The message has no signal strength, so the signal fields from here on are fixed values and
	// not measurements.
	out.rssi = 100;
	out.rssi_dbm = NAN;
	out.rc_total_frame_count = 1;
	out.input_source = input_rc_s::RC_INPUT_SOURCE_MAVLINK;
	out.link_quality = -1;
}

// The three thresholds are fractions of a full charge, on the same 0 to 1 scale as out.remaining.
void MavlinkInputs::battery(const mav::battery_status_s &m, hrt_abstime now, float low, float critical,
			    float emergency, battery_status_s &out)
{
	out = {};
	out.timestamp = now;
	const uint16_t *cells = m.voltages;   // packed structure: read through a copy below
	uint16_t mv[10];
	memcpy(mv, cells, sizeof(mv));
	float sum = 0.f;
	uint8_t n = 0;

	// The first 65535 ends the list, so 4100, 4050, 65535 means two cells and 8.15 V. The limit of
	// 10 has to be tested first, or a message with all ten cells in use would be read past the end
	// of mv.
	while (n < 10 && mv[n] != UINT16_MAX) {
		out.voltage_cell_v[n] = float(mv[n]) * 0.001f;
		sum += out.voltage_cell_v[n];
		++n;
	}

	out.voltage_v = sum;
	out.cell_count = n;
	// Current is in hundredths of an ampere: 1250 is 12.5 A. The -1 for "not measured" is passed
	// on as it is, since scaling would turn it into a believable -0.01 A. The remaining charge is
	// treated likewise.
	out.current_a = m.current_battery == -1 ? -1.f : float(m.current_battery) * 0.01f;
	out.remaining = m.battery_remaining == -1 ? -1.f : float(m.battery_remaining) * 0.01f;
	out.discharged_mah = float(m.current_consumed);
	// Temperature is in hundredths of a degree, with INT16_MAX for unknown.
	out.temperature = m.temperature == INT16_MAX ? NAN : float(m.temperature) * 0.01f;
	out.connected = true;

	// An unknown charge of -1 lies below every sensible threshold and would raise an emergency, so
	// it leaves the warning at its zeroed value. The lowest threshold is tested first, so the most
	// severe match wins: with 0.15, 0.07 and 0.05, a charge of 6 % is critical.
	if (out.remaining >= 0.f) {
		out.warning = out.remaining < emergency ? battery_status_s::WARNING_EMERGENCY
			      : (out.remaining < critical ? battery_status_s::WARNING_CRITICAL
				 : (out.remaining < low ? battery_status_s::WARNING_LOW : battery_status_s::WARNING_NONE));
	}
}

void MavlinkInputs::distance_sensor(const mav::distance_sensor_s &m, uint32_t devid, hrt_abstime now,
				    distance_sensor_s &out)
{
	out = {};
	out.timestamp = now;
	out.device_id = devid;
	// Distances arrive in centimetres: 250 is 2.5 m. The variance is in square centimetres and so
	// needs the factor squared, 1e-4.
	out.min_distance = float(m.min_distance) * 0.01f;
	out.max_distance = float(m.max_distance) * 0.01f;
	out.current_distance = float(m.current_distance) * 0.01f;
	out.variance = float(m.covariance) * 1e-4f;
	out.h_fov = m.horizontal_fov;
	out.v_fov = m.vertical_fov;
	memcpy(out.q, m.quaternion, sizeof(out.q));
	out.type = m.type;
	out.orientation = m.orientation;
	// The message uses 0 for unknown and 1 to 100 for invalid to perfect, while the topic uses -1
	// and 0 to 100. So 0 gives -1, 1 gives 0, 50 gives 49 in integer arithmetic, and 100 gives
	// 100.
	out.signal_quality = m.signal_quality == 0 ? -1 : int8_t((int(m.signal_quality) - 1) * 100 / 99);
}

// Entry point for the messages of this class. gcs_sysid and gcs_compid name the ground station
// heard on this link, with a system id of 0 for none; pilot input and follow targets are dropped
// until there is one. Other messages don't depend on it here.
void MavlinkInputs::handle_message(const mav::message_s &msg, uint8_t gcs_sysid, uint8_t gcs_compid)
{
	switch (msg.msgid) {
	case mav::manual_control_s::MSG_ID:
	case mav::rc_channels_override_s::MSG_ID:

		// pilot input only from the ground station this link has a heartbeat from
		if (gcs_sysid != 0 && msg.sysid == gcs_sysid && msg.compid == gcs_compid) {
			if (msg.msgid == mav::manual_control_s::MSG_ID) {
				handle_manual_control(msg);

			} else {
				handle_rc_override(msg);
			}
		}

		break;

	case mav::set_mode_s::MSG_ID: handle_set_mode(msg); break;

	case mav::set_gps_global_origin_s::MSG_ID: handle_set_gps_global_origin(msg); break;

	case mav::distance_sensor_s::MSG_ID: {
			distance_sensor_s d;
			distance_sensor(decoded<mav::distance_sensor_s>(msg),
					device_id(_mavlink->get_instance_id(), msg.sysid, 0x94), hrt_absolute_time(), d);
			_distance_sensor_pub.publish(d);
			break;
		}

	case mav::battery_status_s::MSG_ID: handle_battery_status(msg); break;

	case mav::gps_rtcm_data_s::MSG_ID: handle_gps_rtcm_data(msg); break;

	case mav::landing_target_s::MSG_ID: handle_landing_target(msg); break;

	case mav::tunnel_s::MSG_ID: handle_tunnel(msg); break;

	case mav::follow_target_s::MSG_ID: handle_follow_target(msg, gcs_sysid, gcs_compid); break;

	default:
		// Handlers are tried in turn, and the first to return true ends the search. A message that
		// none of them knows is dropped without a log entry.
		if (!handle_sensor_and_status(msg) && !handle_payload(msg)) {
			handle_debug(msg);
		}

		break;
	}
}

void MavlinkInputs::handle_follow_target(const mav::message_s &msg, uint8_t gcs_sysid, uint8_t gcs_compid)
{
	// the target only from the ground station of this link, and from the first that sent one only
	const bool from_gcs = gcs_sysid != 0 && msg.sysid == gcs_sysid && msg.compid == gcs_compid;
	// A stored system id of 0 means that no sender has been accepted yet. Afterwards both system
	// and component id must match the stored pair, so targets from two stations can't alternate.
	const bool first_or_same = _follow_target_sysid == 0
				   || (msg.sysid == _follow_target_sysid && msg.compid == _follow_target_compid);

	if (!from_gcs || !first_or_same) {
		return;
	}

	// Stored before the relay, so that the next message is compared with this sender.
	_follow_target_sysid = msg.sysid;
	_follow_target_compid = msg.compid;
	relay<mav::follow_target_s>(msg, _follow_target_pub, [](const auto &m, follow_target_s &f) {
		lat_lon(m, f);
		f.alt = m.alt;
		f.vx = m.vel[0];
		f.vy = m.vel[1];
		f.vz = m.vel[2];
		f.est_cap = m.est_capabilities;
	});
}

void MavlinkInputs::handle_manual_control(const mav::message_s &msg)
{
	// Left uninitialised on purpose of the check below: manual_control fills it completely when it
	// returns true, and otherwise it isn't used.
	manual_control_setpoint_s sp;

	if (manual_control(decoded<mav::manual_control_s>(msg), _mavlink->get_instance_id(), hrt_absolute_time(), sp)) {
		_manual_control_input_pub.publish(sp);
	}
}

void MavlinkInputs::handle_rc_override(const mav::message_s &msg)
{
	const auto m = decoded<mav::rc_channels_override_s>(msg);

	// The target test is made here because rc_override has no way to refuse a message. As with
	// manual control, 0 addresses every vehicle.
	if (m.target_system != 0 && m.target_system != mavlink_system.sysid) {
		return;
	}

	input_rc_s rc;
	rc_override(m, hrt_absolute_time(), rc);
	_rc_pub.publish(rc);
}

// Adds the time and the sender to a command whose number, parameters and target the caller has
// already set. Marking it external lets readers tell it from commands raised on board.
void MavlinkInputs::publish_command(vehicle_command_s &cmd, const mav::message_s &msg)
{
	cmd.timestamp = hrt_absolute_time();
	cmd.source_system = msg.sysid;
	cmd.source_component = msg.compid;
	cmd.from_external = true;
	_cmd_pub.publish(cmd);
}

void MavlinkInputs::handle_set_mode(const mav::message_s &msg)
{
	const auto m = decoded<mav::set_mode_s>(msg);
	vehicle_command_s cmd{};
	cmd.command = vehicle_command_s::VEHICLE_CMD_DO_SET_MODE;
	cmd.param1 = float(m.base_mode);
	// The custom mode packs two numbers: bits 16 to 23 go to param2 and bits 24 to 31 to param3.
	// For example, 0x04030000 gives 3 and 4.
	cmd.param2 = float((m.custom_mode >> 16) & 0xff);
	cmd.param3 = float((m.custom_mode >> 24) & 0xff);
	cmd.target_system = m.target_system;
	cmd.target_component = 0;
	cmd.confirmation = 1;
	publish_command(cmd, msg);
}

void MavlinkInputs::handle_set_gps_global_origin(const mav::message_s &msg)
{
	const auto m = decoded<mav::set_gps_global_origin_s>(msg);

	// Needs an exact match: a target of 0 is not taken as "every vehicle" here, unlike for pilot
	// input.
	if (m.target_system != mavlink_system.sysid) {
		return;
	}

	vehicle_command_s cmd{};
	cmd.command = 100000;   // set the global origin
	// Latitude and longitude go into param5 and param6 as doubles, to keep the resolution of 1e-7
	// degrees. Altitude is in millimetres: 488000 is 488 m.
	cmd.param5 = double(m.latitude) * 1e-7;
	cmd.param6 = double(m.longitude) * 1e-7;
	cmd.param7 = float(m.altitude) * 0.001f;
	cmd.target_system = m.target_system;
	publish_command(cmd, msg);
}

void MavlinkInputs::handle_battery_status(const mav::message_s &msg)
{
	// only another component of this vehicle
	if (msg.sysid != mavlink_system.sysid || msg.compid == mavlink_system.compid) {
		// Leaving out this component's own id keeps its own battery report from coming back in as
		// a second battery.
		return;
	}

	battery_status_s b;
	// The thresholds are looked up for each message, so a changed parameter takes effect with the
	// next report.
	battery(decoded<mav::battery_status_s>(msg), hrt_absolute_time(), param_float("BAT_LOW_THR", 0.15f),
		param_float("BAT_CRIT_THR", 0.07f), param_float("BAT_EMERGEN_THR", 0.05f), b);
	_battery_pub.publish(b);
}

void MavlinkInputs::handle_gps_rtcm_data(const mav::message_s &msg)
{
	const auto m = decoded<mav::gps_rtcm_data_s>(msg);

	// The length is the sender's claim. It is checked before the assembler gets it, since a larger
	// value would have it read past m.data.
	if (m.len > sizeof(m.data)) {
		return;
	}

	// Made with the first packet, so a link without RTCM traffic doesn't pay for the memory. If
	// allocation fails, this packet is lost and the next one tries again.
	if (_rtcm_assembler == nullptr) {
		_rtcm_assembler = new (std::nothrow) gnss::GpsRtcmMessageAssembler();

		if (_rtcm_assembler == nullptr) {
			KAV_ERR("RTCM assembler alloc failed");
			return;
		}
	}

	const hrt_abstime now = hrt_absolute_time();
	size_t len = 0;
	// Null means that this packet completed no message; nothing is published then and the loop
	// below doesn't start.
	const uint8_t *message = _rtcm_assembler->addPacket(m.flags, m.data, m.len, now, &len);

	// One packet can release up to two messages: the one returned by addPacket and then a deferred
	// one.
	for (int pass = 0; pass < 2 && message != nullptr; ++pass) {
		// chunks of at most 300 bytes; flags 1 marks the parts of a longer message
		for (size_t offset = 0; offset < len; offset += sizeof(gps_inject_data_s::data)) {
			gps_inject_data_s inject{};
			inject.timestamp = now;
			// The last chunk takes what is left. A message of 700 bytes goes out as 300, 300 and
			// 100, each with flags 1; one of exactly 300 goes out whole with flags 0.
			const size_t chunk = len - offset < sizeof(inject.data) ? len - offset : sizeof(inject.data);
			inject.len = uint16_t(chunk);
			inject.flags = len > sizeof(inject.data) ? 1 : 0;
			memcpy(inject.data, message + offset, chunk);
			_gps_inject_pub.publish(inject);
		}

		// Asked for only after the current message has been copied out in full. The call also
		// replaces len, which the chunk loop above depends on.
		message = _rtcm_assembler->takeDeferredMessage(&len);
	}
}

void MavlinkInputs::handle_landing_target(const mav::message_s &msg)
{
	const auto m = decoded<mav::landing_target_s>(msg);

	if (m.position_valid) {
		// The coordinates are copied below without any rotation, so another frame is refused with
		// a warning, both on the MAVLink log and on the console.
		if (m.frame != 1) {
			mavlink_log_warning(&_mavlink->mavlink_log_pub(), "Landing target: coordinate frame %u unsupported\t",
					    unsigned(m.frame));
			KAV_WARN("Landing target: coordinate frame %u unsupported", unsigned(m.frame));
			return;
		}

		landing_target_pose_s pose{};
		// Uses the sender's measurement time, passed through the time synchronisation. The angle
		// report in the other branch is stamped with its arrival time instead.
		pose.timestamp = _timesync.sync_stamp(m.time_usec);
		pose.x_abs = m.x;
		pose.y_abs = m.y;
		pose.z_abs = m.z;
		pose.abs_pos_valid = true;
		_landing_target_pub.publish(pose);

	} else {
		// Without a valid position, the message is passed on as angles and sizes in the form of an
		// IR-lock report, on a different topic.
		irlock_report_s r{};
		r.timestamp = hrt_absolute_time();
		r.signature = m.target_num;
		r.pos_x = m.angle_x;
		r.pos_y = m.angle_y;
		r.size_x = m.size_x;
		r.size_y = m.size_y;
		_irlock_pub.publish(r);
	}
}

void MavlinkInputs::handle_tunnel(const mav::message_s &msg)
{
	const auto m = decoded<mav::tunnel_s>(msg);

	// the ESC and I/O serial pass-throughs reach the hardware: only from the USB link
	if ((m.payload_type == 211 || m.payload_type == 212) && !_mavlink->is_usb_uart()) {
		return;
	}

	mavlink_tunnel_s t{};
	t.timestamp = hrt_absolute_time();
	t.payload_type = m.payload_type;
	t.target_system = m.target_system;
	t.target_component = m.target_component;
	t.payload_length = m.payload_length;
	// Copies the full array whatever payload_length says; the length travels beside it to tell
	// readers how much is in use.
	memcpy(t.payload, m.payload, sizeof(t.payload));

	// The payload type picks the topic, so the pass-through readers don't see ordinary tunnel
	// data.
	if (m.payload_type == 211) {
		_esc_passthru_pub.publish(t);

	} else if (m.payload_type == 212) {
		_io_passthru_pub.publish(t);

	} else {
		_tunnel_pub.publish(t);
	}
}

// True means that the message was one of these types and has been published, so the caller stops
// looking. The same holds for handle_payload and handle_debug.
bool MavlinkInputs::handle_sensor_and_status(const mav::message_s &msg)
{
	switch (msg.msgid) {
	case mav::obstacle_distance_s::MSG_ID:
		relay<mav::obstacle_distance_s>(msg, _obstacle_distance_pub, [](const auto &m, obstacle_distance_s &o) {
			o.sensor_type = m.sensor_type;
			memcpy(o.distances, m.distances, sizeof(o.distances));
			// The float increment takes precedence when it is above 0, as it can express steps
			// such as 2.5 degrees. At 0 the whole-degree field is used.
			o.increment = m.increment_f > 0.f ? m.increment_f : float(m.increment);
			o.min_distance = m.min_distance;
			o.max_distance = m.max_distance;
			o.angle_offset = m.angle_offset;
			o.frame = m.frame;
		});
		return true;

	case mav::global_position_s::MSG_ID:
		relay<mav::global_position_s>(msg, _aux_global_position_pub, [](const auto &m, aux_global_position_s &p) {
			// Works because relay has stamped the topic before calling this; the arrival time
			// serves as the sample time.
			p.timestamp_sample = p.timestamp;
			lat_lon(m, p);
			p.alt = m.alt;
			p.eph = m.eph;
			p.epv = m.epv;
			p.id = m.id;
			p.source = m.source;
		});
		return true;

	case mav::adsb_vehicle_s::MSG_ID:
		relay<mav::adsb_vehicle_s>(msg, _transponder_pub, [this](const auto &m, transponder_report_s &t) {
			t.icao_address = m.ICAO_address;
			lat_lon(m, t);
			t.altitude_type = m.altitude_type;
			t.altitude = float(m.altitude) * 0.001f;
			// Heading is in hundredths of a degree: 9000 becomes about 1.571 rad. Altitude is in
			// millimetres and the velocities are in cm/s.
			t.heading = float(m.heading) * 0.01f * matrix::pi<float> / 180.f;
			t.hor_velocity = float(m.hor_velocity) * 0.01f;
			t.ver_velocity = float(m.ver_velocity) * 0.01f;
			memcpy(t.callsign, m.callsign, sizeof(t.callsign));
			// The last byte is overwritten so that the text ends even if the sender filled the
			// whole field.
			t.callsign[sizeof(t.callsign) - 1] = '\0';
			t.emitter_type = m.emitter_type;
			t.tslc = m.tslc;
			t.squawk = m.squawk;
			// the valid bits have the message's values
			t.flags = uint16_t(transponder_report_s::KAV_ADSB_FLAGS_RETRANSLATE | (m.flags & 0x3f));
			// the links relay it, this one excepted
			t.source_link = uint8_t(_mavlink->get_instance_id() + 1);
		});
		return true;

	case mav::cellular_status_s::MSG_ID:
		relay<mav::cellular_status_s>(msg, _cellular_pub, [](const auto &m, cellular_status_s &c) {
			c.status = m.status;
			c.failure_reason = m.failure_reason;
			c.type = m.type;
			c.quality = m.quality;
			c.mcc = m.mcc;
			c.mnc = m.mnc;
			c.lac = m.lac;
		});
		return true;

	case mav::generator_status_s::MSG_ID:
		relay<mav::generator_status_s>(msg, _generator_pub, [](const auto &m, generator_status_s &g) {
			g.status = m.status;
			g.battery_current = m.battery_current;
			g.load_current = m.load_current;
			g.power_generated = m.power_generated;
			g.bus_voltage = m.bus_voltage;
			g.bat_current_setpoint = m.bat_current_setpoint;
			g.runtime = m.runtime;
			g.time_until_maintenance = m.time_until_maintenance;
			g.generator_speed = m.generator_speed;
			g.rectifier_temperature = m.rectifier_temperature;
			g.generator_temperature = m.generator_temperature;
		});
		return true;

	case mav::onboard_computer_status_s::MSG_ID:
		relay<mav::onboard_computer_status_s>(msg, _onboard_computer_pub, [](const auto &m, onboard_computer_status_s &c) {
			c.uptime = m.uptime;
			c.type = m.type;
			c.temperature_board = m.temperature_board;
			c.ram_usage = m.ram_usage;
			c.ram_total = m.ram_total;
			copy_array(c.cpu_cores, m.cpu_cores);
			copy_array(c.cpu_combined, m.cpu_combined);
			copy_array(c.gpu_cores, m.gpu_cores);
			copy_array(c.gpu_combined, m.gpu_combined);
			copy_array(c.temperature_core, m.temperature_core);
			copy_array(c.fan_speed, m.fan_speed);
			copy_array(c.storage_type, m.storage_type);
			copy_array(c.storage_usage, m.storage_usage);
			copy_array(c.storage_total, m.storage_total);
			copy_array(c.link_type, m.link_type);
			copy_array(c.link_tx_rate, m.link_tx_rate);
			copy_array(c.link_rx_rate, m.link_rx_rate);
			copy_array(c.link_tx_max, m.link_tx_max);
			copy_array(c.link_rx_max, m.link_rx_max);
		});
		return true;

	default:
		return false;
	}
}

bool MavlinkInputs::handle_payload(const mav::message_s &msg)
{
	switch (msg.msgid) {
	case mav::gimbal_manager_set_attitude_s::MSG_ID:
		// msg is captured because the requester's ids are in the header, which the decoded payload
		// lacks. Capturing by reference is enough, as relay calls the lambda before it returns.
		relay<mav::gimbal_manager_set_attitude_s>(msg, _gimbal_set_attitude_pub, [&msg](const auto &m, auto &s) {
			gimbal_request(msg, m, s);
			gimbal_attitude(m, s);
		});
		return true;

	case mav::gimbal_manager_set_manual_control_s::MSG_ID:
		relay<mav::gimbal_manager_set_manual_control_s>(msg, _gimbal_manual_pub, [&msg](const auto &m, auto &s) {
			gimbal_request(msg, m, s);
			s.pitch = m.pitch;
			s.yaw = m.yaw;
			s.pitch_rate = m.pitch_rate;
			s.yaw_rate = m.yaw_rate;
		});
		return true;

	case mav::gimbal_device_information_s::MSG_ID:
		relay<mav::gimbal_device_information_s>(msg, _gimbal_info_pub, [&msg](const auto &m, auto &s) {
			s.uid = m.uid;
			s.firmware_version = m.firmware_version;
			s.hardware_version = m.hardware_version;
			s.roll_min = m.roll_min;
			s.roll_max = m.roll_max;
			s.pitch_min = m.pitch_min;
			s.pitch_max = m.pitch_max;
			s.yaw_min = m.yaw_min;
			s.yaw_max = m.yaw_max;
			s.cap_flags = m.cap_flags;
			s.custom_cap_flags = m.custom_cap_flags;
			copy_array(s.vendor_name, m.vendor_name);
			copy_array(s.model_name, m.model_name);
			copy_array(s.custom_name, m.custom_name);
			// The id is the sender's component id from the header, whereas the attitude status
			// below takes the id given in its payload.
			s.gimbal_device_id = msg.compid;
		});
		return true;

	case mav::gimbal_device_attitude_status_s::MSG_ID:
		relay<mav::gimbal_device_attitude_status_s>(msg, _gimbal_status_pub, [](const auto &m, auto &s) {
			s.target_system = m.target_system;
			s.target_component = m.target_component;
			gimbal_attitude(m, s);
			s.failure_flags = m.failure_flags;
			s.delta_yaw = m.delta_yaw;
			s.delta_yaw_velocity = m.delta_yaw_velocity;
			s.device_flags = m.flags;
			s.gimbal_device_id = m.gimbal_device_id;
			// Lets readers tell this status from one produced on board.
			s.received_from_mavlink = true;
		});
		return true;

	case mav::open_drone_id_self_id_s::MSG_ID:
		relay<mav::open_drone_id_self_id_s>(msg, _odid_self_id_pub, [](const auto &m, auto &s) {
			copy_array(s.id_or_mac, m.id_or_mac);
			s.description_type = m.description_type;
			copy_array(s.description, m.description);
		});
		return true;

	case mav::open_drone_id_operator_id_s::MSG_ID:
		relay<mav::open_drone_id_operator_id_s>(msg, _odid_operator_id_pub, [](const auto &m, auto &s) {
			copy_array(s.id_or_mac, m.id_or_mac);
			s.operator_id_type = m.operator_id_type;
			copy_array(s.operator_id, m.operator_id);
		});
		return true;

	case mav::open_drone_id_system_s::MSG_ID:
		relay<mav::open_drone_id_system_s>(msg, _odid_system_pub, [](const auto &m, auto &s) {
			s.timestamp = m.timestamp;   // the Remote-ID time of the message
			copy_array(s.id_or_mac, m.id_or_mac);
			s.operator_latitude = m.operator_latitude;
			s.operator_longitude = m.operator_longitude;
			s.area_count = m.area_count;
			s.area_radius = m.area_radius;
			s.area_ceiling = m.area_ceiling;
			s.area_floor = m.area_floor;
			s.operator_altitude_geo = m.operator_altitude_geo;
			s.operator_location_type = m.operator_location_type;
			s.classification_type = m.classification_type;
			s.category_eu = m.category_eu;
			s.class_eu = m.class_eu;
		});
		return true;

	default:
		return false;
	}
}

bool MavlinkInputs::handle_debug(const mav::message_s &msg)
{
	switch (msg.msgid) {
	case mav::named_value_float_s::MSG_ID:
		relay<mav::named_value_float_s>(msg, _debug_key_value_pub, [](const auto &m, debug_key_value_s &d) {
			copy_name10(d.key, m.name);
			d.value = m.value;
		});
		return true;

	case mav::named_value_int_s::MSG_ID:
		relay<mav::named_value_int_s>(msg, _debug_key_value_pub, [](const auto &m, debug_key_value_s &d) {
			copy_name10(d.key, m.name);
			// Integers share the topic of the float values, so above 16777216 they lose their
			// lowest digits: 16777217 arrives as 16777216.
			d.value = float(m.value);
		});
		return true;

	case mav::debug_s::MSG_ID:
		relay<mav::debug_s>(msg, _debug_value_pub, [](const auto &m, debug_value_s &d) {
			d.ind = int8_t(m.ind);
			d.value = m.value;
		});
		return true;

	case mav::debug_vect_s::MSG_ID:
		relay<mav::debug_vect_s>(msg, _debug_vect_pub, [](const auto &m, debug_vect_s &d) {
			copy_name10(d.name, m.name);
			d.x = m.x;
			d.y = m.y;
			d.z = m.z;
		});
		return true;

	case mav::debug_float_array_s::MSG_ID:
		relay<mav::debug_float_array_s>(msg, _debug_array_pub, [](const auto &m, debug_array_s &d) {
			d.id = m.array_id;
			copy_name10(d.name, m.name);
			copy_array(d.data, m.data);
		});
		return true;

	default:
		return false;
	}
}
