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

constexpr uint8_t DeviceTypeGnss = 133;
constexpr uint64_t UsecPerSec = 1000000;

enum TimeStandard : uint8_t { TimeNone = 0, TimeTai = 1, TimeUtc = 2, TimeGps = 3 };

uint64_t utc_time(const uavcan::GnssFix2 &m)
{
	const uint64_t t = m.gnss_timestamp_usec;
	const uint64_t leap = m.num_leap_seconds;

	switch (m.gnss_time_standard) {
	case TimeUtc: return t;

	// GPS time runs 9 s behind TAI's 10 + leap seconds
	case TimeGps: return leap != 0 ? t + (9 - int64_t(leap)) * int64_t(UsecPerSec) : 0;

	case TimeTai: return leap != 0 ? t - (10 + leap) * UsecPerSec : 0;

	default: return 0;
	}
}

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

float root_or_invalid(float variance)
{
	return variance > 0.f ? sqrtf(variance) : -1.f;
}

} // namespace

UavcanGnssBridge::UavcanGnssBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher) :
	UavcanSensorBridgeBase("uavcan_gnss", ORB_ID(sensor_gps), node_info_publisher),
	_node(node)
{
	set_device_type(DeviceTypeGnss);
}

UavcanGnssBridge::~UavcanGnssBridge()
{
	perf_free(_rtcm_stream_pub_perf);
}

int UavcanGnssBridge::init()
{
	int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::GnssAuxiliary, on_auxiliary, this);

	if (ret < 0) {
		KAV_WARN("GNSS auxiliary sub failed %i", ret);
		return ret;
	}

	ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::GnssFix2, on_fix2, this);

	if (ret < 0) {
		KAV_WARN("GNSS fix2 sub failed %i", ret);
		return ret;
	}

	int32_t pub_rtcm = 0;
	const param_t h = param_find("UAVCAN_PUB_RTCM");

	if (h != PARAM_INVALID && param_get(h, &pub_rtcm) == 0 && pub_rtcm == 1 && _rtcm_stream_pub_perf == nullptr) {
		_publish_rtcm_stream = true;
		_rtcm_stream_pub_perf = perf_alloc(PC_INTERVAL, "uavcan: gnss: rtcm stream pub");
	}

	return ret;
}

void UavcanGnssBridge::on_auxiliary(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanGnssBridge *self = static_cast<UavcanGnssBridge *>(ctx);
	uavcan::GnssAuxiliary msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	self->_last_gnss_auxiliary_timestamp = hrt_absolute_time();
	self->_last_gnss_auxiliary_hdop = msg.hdop;
	self->_last_gnss_auxiliary_vdop = msg.vdop;
}

void UavcanGnssBridge::on_fix2(const uavcan::ReceivedTransfer &t, void *ctx)
{
	UavcanGnssBridge *self = static_cast<UavcanGnssBridge *>(ctx);
	uavcan::GnssFix2 msg;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, msg) != 0) {
		self->_bad_transfers++;
		return;
	}

	self->handle_fix2(t, msg);
}

void UavcanGnssBridge::handle_fix2(const uavcan::ReceivedTransfer &t, const uavcan::GnssFix2 &msg)
{
	const uint8_t node_id = sender(t);
	const uint32_t device_id = make_device_id(t, DeviceTypeGnss);

	if (_node_info_publisher != nullptr) {
		_node_info_publisher->registerDeviceCapability(node_id, device_id, NodeInfoPublisher::DeviceCapability::GPS);
	}

	const sensor_gps_s report = convert(msg, device_id, hrt_absolute_time());
	set_clock(report);
	publish(node_id, &report);
}

sensor_gps_s UavcanGnssBridge::convert(const uavcan::GnssFix2 &msg, uint32_t device_id, hrt_abstime now) const
{
	sensor_gps_s r{};
	r.timestamp = now;
	r.device_id = device_id;
	r.fix_type = fix_type(msg);
	r.latitude_deg = double(msg.latitude_deg_1e8) * 1e-8;
	r.longitude_deg = double(msg.longitude_deg_1e8) * 1e-8;
	r.altitude_msl_m = double(msg.height_msl_mm) * 0.001;
	r.altitude_ellipsoid_m = double(msg.height_ellipsoid_mm) * 0.001;

	// one entry: that variance everywhere; six: the position and velocity diagonals; else none
	const float *c = msg.covariance;
	const bool valid = msg.covariance_len == 1 || msg.covariance_len == 6;
	const float pos[3] = {c[0], msg.covariance_len == 6 ? c[1] : c[0], msg.covariance_len == 6 ? c[2] : c[0]};
	const float vel[3] = {msg.covariance_len == 6 ? c[3] : c[0], msg.covariance_len == 6 ? c[4] : c[0],
			      msg.covariance_len == 6 ? c[5] : c[0]};
	const float vn = msg.ned_velocity[0], ve = msg.ned_velocity[1], vd = msg.ned_velocity[2];
	r.eph = valid ? root_or_invalid(fmaxf(pos[0], pos[1])) : -1.f;
	r.epv = valid ? root_or_invalid(pos[2]) : -1.f;
	r.s_variance_m_s = valid ? fmaxf(fmaxf(vel[0], vel[1]), vel[2]) : -1.f;
	// course variance from the horizontal velocity's (diagonal) covariance; no course without motion
	const float speed_sq = vn * vn + ve * ve;
	r.c_variance_rad = valid && speed_sq > 1e-6f ? (vel[1] * vn * vn + vel[0] * ve * ve) / (speed_sq * speed_sq) : -1.f;

	r.vel_n_m_s = vn;
	r.vel_e_m_s = ve;
	r.vel_d_m_s = vd;
	r.vel_m_s = sqrtf(vn * vn + ve * ve + vd * vd);
	r.cog_rad = atan2f(ve, vn);
	r.vel_ned_valid = true;
	r.time_utc_usec = utc_time(msg);
	r.satellites_used = msg.sats_used;

	const bool aux_fresh = _last_gnss_auxiliary_timestamp != 0 && now - _last_gnss_auxiliary_timestamp < AuxiliaryTimeoutUsec;
	r.hdop = aux_fresh ? _last_gnss_auxiliary_hdop : msg.pdop;
	r.vdop = aux_fresh ? _last_gnss_auxiliary_vdop : msg.pdop;

	// extended receiver data ride in the ECEF element
	if (msg.has_ecef) {
		r.heading = msg.ecef_velocity_xyz[0];
		r.heading_offset = msg.ecef_velocity_xyz[1];
		r.heading_accuracy = msg.ecef_velocity_xyz[2];
		r.noise_per_ms = int32_t(msg.ecef_position_xyz_mm[0]);
		r.jamming_indicator = int32_t(msg.ecef_position_xyz_mm[1]);
		r.jamming_state = uint8_t((msg.ecef_position_xyz_mm[2] >> 8) & 0xff);
		r.spoofing_state = uint8_t(msg.ecef_position_xyz_mm[2] & 0xff);

	} else {
		r.heading = NAN;
		r.heading_offset = NAN;
		r.heading_accuracy = NAN;
		r.noise_per_ms = -1;
		r.jamming_indicator = -1;
	}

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

	if (_armed_sub.copy(&armed) && armed.armed) {
		return;
	}

	timespec ts{};
	ts.tv_sec = time_t(report.time_utc_usec / UsecPerSec);
	ts.tv_nsec = long((report.time_utc_usec % UsecPerSec) * 1000);

	if (kav_clock_settime(KAV_CLOCK_REALTIME, &ts) == 0) {
		_system_clock_set = true;
	}
}

void UavcanGnssBridge::update()
{
	const hrt_abstime now = hrt_absolute_time();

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

	while (taken < MaxInjectPerCycle && sub.updated()) {
		const uint32_t before = sub.get_last_generation();

		if (!sub.update(&msg)) {
			break;
		}

		if (sub.get_last_generation() - before > 1) {
			KAV_WARN("gps_inject_data lost, generation %u -> %u", unsigned(before), unsigned(sub.get_last_generation()));
		}

		inject(msg);
		taken++;
	}
}

void UavcanGnssBridge::inject(const gps_inject_data_s &msg)
{
	const size_t len = msg.len < sizeof(msg.data) ? msg.len : sizeof(msg.data);

	if (_publish_rtcm_stream) {
		for (size_t off = 0; off < len; off += uavcan::GnssRtcmStream::MaxData) {
			uavcan::GnssRtcmStream piece;
			piece.len = uint8_t(len - off < uavcan::GnssRtcmStream::MaxData ? len - off : uavcan::GnssRtcmStream::MaxData);
			memcpy(piece.data, msg.data + off, piece.len);
			uint8_t buf[uavcan::GnssRtcmStream::MaxData + 1];
			const int n = uavcan::encode(piece, buf, sizeof(buf));
			perf_count(_rtcm_stream_pub_perf);

			if (n < 0 || _node.broadcast(uavcan::dt::GnssRtcmStream, CorrectionPriority, buf, size_t(n)) <= 0) {
				break;
			}
		}
	}

	_rtcm_injection_rate_message_count++;
	_last_rtcm_injection_time = hrt_absolute_time();
}

void UavcanGnssBridge::print_status() const
{
	UavcanSensorBridgeBase::print_status();
	perf_print_counter(_rtcm_stream_pub_perf);
}
