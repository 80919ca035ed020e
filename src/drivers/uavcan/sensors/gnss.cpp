// GNSS bridge (see gnss.hpp).

#include "gnss.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace
{

// Turns decoded receiver messages into sensor_gps records and sends correction data the other way.
// The node's dispatch calls the static handlers with the bridge as ctx; a fix is reduced to a
// FixData, converted with whatever Auxiliary and relative-heading state earlier messages left in
// the bridge, then used for the clock and published. Corrections flow from update() through
// inject() to send_pieces(). init() has to run first, since it subscribes the handlers and reads
// the parameters that switch the correction paths on.
constexpr uint8_t DeviceTypeGnss = 133;
constexpr float DegToRad = 0.017453292f;

// A missing or unreadable parameter reads as 0, which leaves the feature it switches off. The
// value is taken as an int32_t, so this suits integer parameters only.
int32_t param_or(const char *name)
{
	int32_t v = 0;
	const param_t h = param_find(name);
	return h != PARAM_INVALID && param_get(h, &v) == 0 ? v : 0;
}
constexpr uint64_t UsecPerSec = 1000000;

// These are the numbers the messages carry in gnss_time_standard; utc_time() compares them
// directly, so they must not be renumbered.
enum TimeStandard : uint8_t { TimeNone = 0, TimeTai = 1, TimeUtc = 2, TimeGps = 3 };

// Returns UTC in microseconds, or 0 when it can't be derived; set_clock() relies on that 0 to
// leave the clock alone. A leap second count of 0 is taken as unknown, so GPS and TAI times then
// give 0 as well.
uint64_t utc_time(const UavcanGnssBridge::FixData &m)
{
	const uint64_t t = m.gnss_timestamp_usec;
	const uint64_t leap = m.num_leap_seconds;

	switch (m.gnss_time_standard) {
	case TimeUtc: return t;

	// GPS time runs 9 s behind TAI's 10 + leap seconds
	case TimeGps: return leap != 0 ? t + (9 - int64_t(leap)) * int64_t(UsecPerSec) : 0;

	// TAI is ahead of UTC by 10 s plus the leap seconds: with 27 of them, 37 s are taken off.
	case TimeTai: return leap != 0 ? t - (10 + leap) * UsecPerSec : 0;

	default: return 0;
	}
}

// Differential and RTK modes override the plain status: status 3 with mode 2 and sub_mode 1 gives
// RTK fixed. An RTK sub_mode other than 0 or 1 falls back to the status.
uint8_t fix_type(const uavcan::GnssFix2 &m)
{
	if (m.mode == 1) {
		return sensor_gps_s::FIX_TYPE_RTCM_CODE_DIFFERENTIAL;
	}

	if (m.mode == 2) {
		return m.sub_mode == 0 ? sensor_gps_s::FIX_TYPE_RTK_FLOAT : m.sub_mode == 1 ? sensor_gps_s::FIX_TYPE_RTK_FIXED : m.status;
	}

	return m.status;
}

// Zero, negative and NaN variances all fail the comparison and give -1, the same marker convert()
// uses for a missing covariance.
float root_or_invalid(float variance)
{
	return variance > 0.f ? sqrtf(variance) : -1.f;
}

// GnssRelPosHeading is decoded by decodeMessage() instead of decode(); being no template, this
// overload wins over the one below for that type. Both must stay above decoded(), whose call finds
// them by ordinary lookup at its definition.
int decode_payload(const uavcan::ReassembledTransfer &t, uavcan::GnssRelPosHeading &m)
{
	return uavcan::decodeMessage(t.payload, t.len, m);
}

template<class M> int decode_payload(const uavcan::ReassembledTransfer &t, M &m)
{
	return uavcan::decode(t.payload, t.len, m);
}

// The transfer's message; false, counted in bad, when it does not decode.
template<class M> bool decoded(const uavcan::ReceivedTransfer &t, M &msg, uint32_t &bad)
{
	// Decoding returns 0 on success. On failure msg may be partly filled, so callers return
	// without using it.
	if (decode_payload(t.transfer, msg) == 0) {
		return true;
	}

	bad++;
	return false;
}

// The fields the two fix messages share.
template<class M> UavcanGnssBridge::FixData common(const M &m)
{
	// Value-initialised, so the covariance flags start false and the variances and vel_cov_ne at
	// 0; the callers fill in what their message provides.
	UavcanGnssBridge::FixData f{};
	f.latitude_deg_1e8 = m.latitude_deg_1e8;
	f.longitude_deg_1e8 = m.longitude_deg_1e8;
	f.height_msl_mm = m.height_msl_mm;
	f.height_ellipsoid_mm = m.height_ellipsoid_mm;
	memcpy(f.ned_velocity, m.ned_velocity, sizeof(f.ned_velocity));
	f.gnss_timestamp_usec = m.gnss_timestamp_usec;
	f.gnss_time_standard = m.gnss_time_standard;
	f.num_leap_seconds = m.num_leap_seconds;
	f.sats_used = m.sats_used;
	// The plain status is final for a Fix; fix2_data() replaces it with the mode-aware type.
	f.fix_type = m.status;
	f.pdop = m.pdop;
	// NAN and -1 stand for "not reported". A Fix keeps them, and so does a Fix2 without extended
	// data.
	f.heading = NAN;
	f.heading_offset = NAN;
	f.heading_accuracy = NAN;
	f.noise_per_ms = -1;
	f.jamming_indicator = -1;
	return f;
}

// A Fix covariance as the kit unpacks a square matrix: one entry for the whole diagonal, three for the
// diagonal, nine for the full matrix (row-major); false for any other count.
bool unpack_matrix(const float *c, uint8_t len, float diag[3], float &ne)
{
	ne = 0.f;

	if (len == 1 || len == 3) {
		for (int i = 0; i < 3; i++) {
			// A single entry is repeated for all three axes.
			diag[i] = c[len == 1 ? 0 : i];
		}

		return true;
	}

	if (len == 9) {
		for (int i = 0; i < 3; i++) {
			// In a row-major 3x3 matrix the diagonal sits at 0, 4 and 8.
			diag[i] = c[i * 4];
		}

		// Row 0, column 1 is the north-east covariance, which the course variance needs. The
		// shorter forms have no such entry and keep the 0 set above.
		ne = c[1];
		return true;
	}

	return false;
}

// An unusable covariance clears just its own flag, so a fix can have a valid velocity variance
// without a position one. The position's north-east term is unpacked but not used.
UavcanGnssBridge::FixData fix_data(const uavcan::GnssFix &msg)
{
	UavcanGnssBridge::FixData f = common(msg);
	float pos_ne;
	f.pos_valid = unpack_matrix(msg.position_covariance, msg.position_covariance_len, f.pos_var, pos_ne);
	f.vel_valid = unpack_matrix(msg.velocity_covariance, msg.velocity_covariance_len, f.vel_var, f.vel_cov_ne);
	return f;
}

} // namespace

// The node is held by reference and used for every broadcast, so it must outlive the bridge.
// node_info_publisher may be null; handle_fix() checks it.
UavcanGnssBridge::UavcanGnssBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase("uavcan_gnss", ORB_ID(sensor_gps), node_info_publisher),
	_node(node)
{
	set_device_type(DeviceTypeGnss);
}

UavcanGnssBridge::~UavcanGnssBridge()
{
	perf_free(_rtcm_stream_pub_perf);
	perf_free(_moving_baseline_data_pub_perf);
	perf_free(_moving_baseline_data_sub_perf);
}

// Returns the negative result of the first subscription that fails, leaving the ones before it in
// place. The parameters are read here and nowhere else, so a later change has no effect on a
// running bridge. The nullptr checks keep a repeated call from allocating a counter twice.
int UavcanGnssBridge::init()
{
	const struct {
		uint16_t type;
		uavcan::Node::Handler handler;
		const char *failure;
	} subs[] = {
		{uavcan::dt::GnssAuxiliary, on_auxiliary, "GNSS auxiliary sub failed %i"},
		{uavcan::dt::GnssFix, on_fix, "GNSS fix sub failed %i"},
		{uavcan::dt::GnssFix2, on_fix2, "GNSS fix2 sub failed %i"},
		{uavcan::dt::RelPosHeading, on_relative_heading, "GNSS relative sub failed %i"},
	};
	int ret = 0;

	for (const auto &sub : subs) {
		ret = _node.subscribe(uavcan::TransferKind::Message, sub.type, sub.handler, this);

		if (ret < 0) {
			KAV_WARN(sub.failure, ret);
			return ret;
		}
	}

	if (param_or("UAVCAN_PUB_RTCM") == 1 && _rtcm_stream_pub_perf == nullptr) {
		_publish_rtcm_stream = true;
		_rtcm_stream_pub_perf = perf_alloc(PC_INTERVAL, "uavcan: gnss: rtcm stream pub");
	}

	if (param_or("UAVCAN_PUB_MBD") == 1 && _moving_baseline_data_pub_perf == nullptr) {
		_publish_moving_baseline_data = true;
		_moving_baseline_data_pub_perf = perf_alloc(PC_INTERVAL, "uavcan: gnss: moving baseline data rtcm stream pub");
	}

	if (param_or("UAVCAN_SUB_MBD") == 1 && _moving_baseline_data_sub_perf == nullptr) {
		ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::MovingBaselineData, on_moving_baseline_data, this);

		if (ret < 0) {
			return ret;
		}

		_moving_baseline_data_sub_perf = perf_alloc(PC_INTERVAL, "uavcan: gnss: moving baseline data rtcm stream sub");
	}

	return ret;
}

// One pair of dilutions is kept for the whole bridge, whichever node sent it. The reception time
// lets convert() drop it after AuxiliaryTimeoutUsec.
void UavcanGnssBridge::on_auxiliary(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanGnssBridge *self = static_cast<UavcanGnssBridge *>(ctx);
	uavcan::GnssAuxiliary msg;

	if (!decoded(t, msg, self->_bad_transfers)) {
		return;
	}

	self->_last_gnss_auxiliary_timestamp = hrt_absolute_time();
	self->_last_gnss_auxiliary_hdop = msg.hdop;
	self->_last_gnss_auxiliary_vdop = msg.vdop;
}

void UavcanGnssBridge::on_fix(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanGnssBridge *self = static_cast<UavcanGnssBridge *>(ctx);
	uavcan::GnssFix msg;

	if (!decoded(t, msg, self->_bad_transfers)) {
		return;
	}

	const int ch = self->get_channel_index_for_node(sender(t));

	// ch indexes the array, so the negative case, a node without a channel yet, must be tested
	// first; its Fix goes through and can gain it one.
	if (ch < 0 || !self->_channel_using_fix2[ch]) {
		self->handle_fix(t, fix_data(msg));
	}
}

void UavcanGnssBridge::on_fix2(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanGnssBridge *self = static_cast<UavcanGnssBridge *>(ctx);
	uavcan::GnssFix2 msg;

	if (!decoded(t, msg, self->_bad_transfers)) {
		return;
	}

	const int ch = self->get_channel_index_for_node(sender(t));

	// The flag is set once per channel, which also limits the warning to one. Nothing here clears
	// it, so the channel's Fix messages stay ignored from then on.
	if (ch >= 0 && !self->_channel_using_fix2[ch]) {
		self->_channel_using_fix2[ch] = true;
		KAV_WARN("GNSS Fix2 msg detected for ch %d; disabling Fix msg for this node", ch);
	}

	self->handle_fix(t, self->fix2_data(msg));
}

void UavcanGnssBridge::on_relative_heading(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanGnssBridge *self = static_cast<UavcanGnssBridge *>(ctx);
	uavcan::GnssRelPosHeading msg;

	if (!decoded(t, msg, self->_bad_transfers)) {
		return;
	}

	// Converted to radians and held until the next fix takes it; 90 degrees become about 1.5708.
	// The flag follows the accuracy's availability, so a message without accuracy also cancels a
	// heading still pending.
	self->_rel_heading = msg.reported_heading_deg * DegToRad;
	self->_rel_heading_accuracy = msg.reported_heading_acc_deg * DegToRad;
	self->_rel_heading_valid = msg.reported_heading_acc_available;
}

void UavcanGnssBridge::on_moving_baseline_data(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanGnssBridge *self = static_cast<UavcanGnssBridge *>(ctx);
	perf_count(self->_moving_baseline_data_sub_perf);
	gps_dump_s dump{};
	dump.device_id = device::Device::make_device_id(DeviceBusType_UAVCAN, 0, sender(t), DeviceTypeGnss);
	dump.instance = 0;

	// The payload is passed on undecoded in slices that fit gps_dump: 200 bytes become 79, 79 and
	// 42. An empty payload publishes nothing.
	for (size_t off = 0; off < t.transfer.len; off += DumpPiece) {
		const size_t n = t.transfer.len - off < DumpPiece ? t.transfer.len - off : DumpPiece;
		dump.timestamp = hrt_absolute_time();
		dump.len = uint8_t(n);
		memcpy(dump.data, t.transfer.payload + off, n);
		self->_gps_dump_pub.publish(dump);
	}
}

void UavcanGnssBridge::handle_fix(const uavcan::ReceivedTransfer &t, const FixData &fix)
{
	const uint8_t node_id = sender(t);
	const uint32_t device_id = make_device_id(t, DeviceTypeGnss);

	if (_node_info_publisher != nullptr) {
		_node_info_publisher->registerDeviceCapability(node_id, device_id, NodeInfoPublisher::DeviceCapability::GPS);
	}

	// The record must be built before the pending heading is cleared, because convert() reads the
	// flag. fix2_data() read it earlier for the same message, so both agree on whether the heading
	// or the extended data are used.
	const sensor_gps_s report = convert(fix, device_id, hrt_absolute_time());
	_rel_heading_valid = false;   // taken
	set_clock(report);
	publish(node_id, &report);
}

UavcanGnssBridge::FixData UavcanGnssBridge::fix2_data(const uavcan::GnssFix2 &msg) const
{
	FixData f = common(msg);
	f.fix_type = fix_type(msg);
	// one entry: that variance everywhere; six: the position and velocity diagonals; else none
	const float *c = msg.covariance;
	f.pos_valid = f.vel_valid = msg.covariance_len == 1 || msg.covariance_len == 6;

	for (int i = 0; i < 3; i++) {
		// For an unsupported length these loops still copy entries, but the flags set above are
		// false and convert() then ignores the values.
		f.pos_var[i] = msg.covariance_len == 6 ? c[i] : c[0];
		f.vel_var[i] = msg.covariance_len == 6 ? c[3 + i] : c[0];
	}

	// extended receiver data ride in the ECEF element, unless a relative heading is pending
	if (msg.has_ecef && !_rel_heading_valid) {
		f.heading = msg.ecef_velocity_xyz[0];
		f.heading_offset = msg.ecef_velocity_xyz[1];
		f.heading_accuracy = msg.ecef_velocity_xyz[2];
		f.noise_per_ms = int32_t(msg.ecef_position_xyz_mm[0]);
		f.jamming_indicator = int32_t(msg.ecef_position_xyz_mm[1]);
		// Two states share one integer: jamming in bits 8 to 15, spoofing in bits 0 to 7. A value
		// of (3 << 8) | 2 gives jamming 3 and spoofing 2.
		f.jamming_state = uint8_t((msg.ecef_position_xyz_mm[2] >> 8) & 0xff);
		f.spoofing_state = uint8_t(msg.ecef_position_xyz_mm[2] & 0xff);
	}

	return f;
}

sensor_gps_s UavcanGnssBridge::convert(const uavcan::GnssFix2 &msg, uint32_t device_id, hrt_abstime now) const
{
	return convert(fix2_data(msg), device_id, now);
}

sensor_gps_s UavcanGnssBridge::convert(const uavcan::GnssFix &msg, uint32_t device_id, hrt_abstime now) const
{
	return convert(fix_data(msg), device_id, now);
}

// Reads the bridge's state without changing it, so it can be called repeatedly for the same
// message; taking the pending heading is left to handle_fix().
sensor_gps_s UavcanGnssBridge::convert(const FixData &msg, uint32_t device_id, hrt_abstime now) const
{
	sensor_gps_s r{};
	r.timestamp = now;
	r.device_id = device_id;
	r.fix_type = msg.fix_type;
	r.latitude_deg = double(msg.latitude_deg_1e8) * 1e-8;
	r.longitude_deg = double(msg.longitude_deg_1e8) * 1e-8;
	r.altitude_msl_m = double(msg.height_msl_mm) * 0.001;
	r.altitude_ellipsoid_m = double(msg.height_ellipsoid_mm) * 0.001;

	const float *pos = msg.pos_var, *vel = msg.vel_var;
	const float vn = msg.ned_velocity[0], ve = msg.ned_velocity[1], vd = msg.ned_velocity[2];
	// The horizontal error uses the worse of the north and east variances: 1 and 4 give 2 m.
	r.eph = msg.pos_valid ? root_or_invalid(fmaxf(pos[0], pos[1])) : -1.f;
	r.epv = msg.pos_valid ? root_or_invalid(pos[2]) : -1.f;
	// Stays a variance, the largest of the three axes; no root is taken, unlike eph and epv.
	r.s_variance_m_s = msg.vel_valid ? fmaxf(fmaxf(vel[0], vel[1]), vel[2]) : -1.f;
	// course variance from the horizontal velocity's covariance; no course without motion
	const float speed_sq = vn * vn + ve * ve;
	// First-order error propagation through atan2(ve, vn). With vn 3, ve 4, variances 0.25 and 0.5
	// and no covariance it is (0.5 * 9 + 0.25 * 16) / 625 = 0.0136. The threshold on the squared
	// speed, 1 mm/s, keeps the division away from zero.
	r.c_variance_rad = msg.vel_valid && speed_sq > 1e-6f ? (vel[1] * vn * vn + vel[0] * ve * ve - 2.f * vn * ve * msg.vel_cov_ne)
			   / (speed_sq * speed_sq) : -1.f;

	r.vel_n_m_s = vn;
	r.vel_e_m_s = ve;
	r.vel_d_m_s = vd;
	r.vel_m_s = sqrtf(vn * vn + ve * ve + vd * vd);
	r.cog_rad = atan2f(ve, vn);
	r.vel_ned_valid = true;
	r.time_utc_usec = utc_time(msg);
	r.satellites_used = msg.sats_used;

	// A timestamp of 0 means no Auxiliary has arrived. Without a fresh one, pdop stands in for
	// both dilutions.
	const bool aux_fresh = _last_gnss_auxiliary_timestamp != 0 && now - _last_gnss_auxiliary_timestamp < AuxiliaryTimeoutUsec;
	r.hdop = aux_fresh ? _last_gnss_auxiliary_hdop : msg.pdop;
	r.vdop = aux_fresh ? _last_gnss_auxiliary_vdop : msg.pdop;

	if (_rel_heading_valid) {
		r.heading = _rel_heading;
		r.heading_offset = NAN;
		r.heading_accuracy = _rel_heading_accuracy;

	} else {
		r.heading = msg.heading;
		r.heading_offset = msg.heading_offset;
		r.heading_accuracy = msg.heading_accuracy;
	}

	r.noise_per_ms = msg.noise_per_ms;
	r.jamming_indicator = msg.jamming_indicator;
	r.jamming_state = msg.jamming_state;
	r.spoofing_state = msg.spoofing_state;
	r.selected_rtcm_instance = _selected_rtcm_instance;
	r.rtcm_injection_rate = _rtcm_injection_rate;
	return r;
}

void UavcanGnssBridge::set_clock(const sensor_gps_s &report)
{
	// once, from a 3D fix, and never in flight: a clock step would disturb every record's time
	if (_system_clock_set || report.time_utc_usec == 0 || report.fix_type < sensor_gps_s::FIX_TYPE_3D) {
		return;
	}

	actuator_armed_s armed{};

	// When no arming state can be copied, the vehicle counts as disarmed and the clock may be set.
	if (_armed_sub.copy(&armed) && armed.armed) {
		return;
	}

	timespec ts{};
	ts.tv_sec = time_t(report.time_utc_usec / UsecPerSec);
	// The remainder below one second goes from microseconds to nanoseconds: 250000 becomes
	// 250000000.
	ts.tv_nsec = long((report.time_utc_usec % UsecPerSec) * 1000);

	// The flag is set on success only, so a failed attempt is repeated with the next suitable fix.
	if (kav_clock_settime(KAV_CLOCK_REALTIME, &ts) == 0) {
		_system_clock_set = true;
	}
}

// Each call refreshes the rate when due, looks for a correction source if there is none or it went
// quiet, then forwards at most MaxInjectPerCycle messages from the selected instance.
void UavcanGnssBridge::update()
{
	const hrt_abstime now = hrt_absolute_time();

	// The first call just starts the interval. Dividing by the time really elapsed keeps the rate
	// right when update() runs late: 12 messages in 6 s give 2 per second.
	if (_last_rate_measurement == 0) {
		_last_rate_measurement = now;

	} else if (now - _last_rate_measurement >= RateIntervalUsec) {
		_rtcm_injection_rate = float(_rtcm_injection_rate_message_count) * 1e6f / float(now - _last_rate_measurement);
		_rtcm_injection_rate_message_count = 0;
		_last_rate_measurement = now;
	}

	unsigned taken = 0;
	gps_inject_data_s msg;

	if (_last_rtcm_injection_time == 0 || now - _last_rtcm_injection_time > InjectTimeoutUsec) {
		// the first instance with a recent message becomes the source
		for (uint8_t i = 0; i < 2 && taken == 0; i++) {
			vIDI::Subscription &sub = _orb_inject_data_sub[i];

			// Messages older than the timeout are read and discarded until a recent one turns up,
			// so a stale backlog is not sent to the receivers.
			while (sub.update(&msg)) {
				if (msg.timestamp + InjectTimeoutUsec > now) {
					_selected_rtcm_instance = i;
					inject(msg);
					taken = 1;
					break;
				}
			}
		}
	}

	vIDI::Subscription &sub = _orb_inject_data_sub[_selected_rtcm_instance];

	// A message taken by the search above counts towards the limit. Whatever exceeds it waits in
	// the queue for the next call.
	while (taken < MaxInjectPerCycle && sub.updated()) {
		const uint32_t before = sub.get_last_generation();

		if (!sub.update(&msg)) {
			break;
		}

		// Reading one message moves the generation by one; a larger step means messages were
		// overwritten before they were read.
		if (sub.get_last_generation() - before > 1) {
			KAV_WARN("gps_inject_data lost, generation %u -> %u", unsigned(before), unsigned(sub.get_last_generation()));
		}

		inject(msg);
		taken++;
	}
}

bool UavcanGnssBridge::send_pieces(uint16_t data_type, const uint8_t *data, size_t len, size_t piece, bool prefixed,
				   perf_counter_t perf)
{
	for (size_t off = 0; off < len; off += piece) {
		// Sized for the largest piece plus the protocol byte, so piece must not exceed
		// MovingBaselineDataMax.
		uint8_t buf[uavcan::MovingBaselineDataMax + 1];
		const size_t head = prefixed ? 1 : 0;
		const size_t n = len - off < piece ? len - off : piece;
		// Written before the copy on purpose: without a prefix head is 0 and the data overwrite
		// this byte.
		buf[0] = uavcan::GnssRtcmStream::ProtocolRtcm3;
		memcpy(buf + head, data + off, n);
		perf_count(perf);

		// Stops at the first failure, leaving the rest of the message unsent. The counter above
		// has already counted the failed piece.
		if (_node.broadcast(data_type, CorrectionPriority, buf, head + n) <= 0) {
			return false;
		}
	}

	return true;
}

void UavcanGnssBridge::inject(const gps_inject_data_s &msg)
{
	// The length comes from the message, so it is capped at the array's size before anything is
	// read.
	const size_t len = msg.len < sizeof(msg.data) ? msg.len : sizeof(msg.data);

	if (_publish_rtcm_stream) {
		send_pieces(uavcan::dt::GnssRtcmStream, msg.data, len, uavcan::GnssRtcmStream::MaxData, true, _rtcm_stream_pub_perf);
	}

	if (_publish_moving_baseline_data) {
		send_pieces(uavcan::dt::MovingBaselineData, msg.data, len, uavcan::MovingBaselineDataMax, false,
			    _moving_baseline_data_pub_perf);
	}

	// Counts messages, not pieces, and does so with both outputs off too. The time set next keeps
	// update() on the current source until it has been quiet for InjectTimeoutUsec.
	_rtcm_injection_rate_message_count++;
	_last_rtcm_injection_time = hrt_absolute_time();
}

void UavcanGnssBridge::print_status() const
{
	UavcanSensorBridgeBase::print_status();
	perf_print_counter(_rtcm_stream_pub_perf);
	perf_print_counter(_moving_baseline_data_pub_perf);
	perf_print_counter(_moving_baseline_data_sub_perf);
}
