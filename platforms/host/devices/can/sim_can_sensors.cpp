// Simulated DroneCAN GNSS and battery nodes (see kav_devices/sim_can_sensors.h).

#include <kav_devices/sim_can_esc.h>
#include <kav_devices/sim_can_sensors.h>

#include <world/world.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace kav::devices
{

namespace
{

// Null until the matching attach function succeeds; then the node stays for the life of the
// process, as its destructor is not called from here.
SimCanGnss *g_gnss = nullptr;
SimCanBattery *g_battery = nullptr;
SimCanAirData *g_air_data = nullptr;

// Gives the bit pattern of the float, not its value: 1.0 becomes 0x3f800000. memcpy does this
// without breaking the aliasing rules.
uint64_t float_bits(float v)
{
	uint32_t u;
	std::memcpy(&u, &v, 4);
	return u;
}

// Keeps the low bits of the two's complement form, so -1 in 27 bits is 0x7ffffff. The width must
// be below 64, since a shift by 64 is undefined.
uint64_t signed_field(int64_t v, unsigned bits)
{
	return uint64_t(v) & ((uint64_t(1) << bits) - 1);
}

} // namespace

SimCanGnss::SimCanGnss(uint32_t bitrate) : SimDronecanNode(kNodeId, bitrate)
{
	name = "org.kav.sim_gnss";
	_fix_event.callback = on_fix;
	_fix_event.arg = this;
}

SimCanGnss::~SimCanGnss()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_cancel_locked(&_fix_event);
}

void SimCanGnss::start_gnss()
{
	start();
	kav::host::BigLockGuard lk(kav::host::big_lock());
	// The time to first fix counts from here, not from construction.
	_started_us = kav::host::now();
	kav::host::event_schedule_locked(&_fix_event, _started_us + kPeriodUs);
}

void SimCanGnss::on_fix(void *arg)
{
	SimCanGnss *self = static_cast<SimCanGnss *>(arg);
	const uint64_t now = kav::host::now();
	kav::world::World &world = kav::world::World::instance();
	const kav::world::Truth t = world.truth(now);
	// There is no fix until kTimeToFixUs has passed or while the GNSS fault is active. The message
	// is still sent then, with a position but zero satellites and fix status 0.
	const bool fix = now - self->_started_us >= kTimeToFixUs && !world.fault_active(kav::world::FaultKind::Gnss);
	const GnssErrorModel::Solution s = self->_errors.sample(now, t, 1.0, false, false);
	const double h_acc = GnssErrorModel::horizontal_accuracy(1.0);
	const GnssUtc utc = gnss_utc(now);

	// The calls below are the wire layout: their order and widths must match the message type
	// whose signature is sent, as no field names or lengths go with them.
	dronecan_sim::Bits b;
	b.put(0, 56);   // timestamp: not synchronised
	// UTC in microseconds since the epoch, built from whole seconds and the nanosecond rest.
	b.put(uint64_t(utc.secs) * 1000000 + uint64_t(utc.nano / 1000), 56);
	b.put(2, 3);    // UTC
	b.put(0, 13);
	b.put(18, 8);   // leap seconds
	// Angles go in steps of 1e-8 degree: 8.5 degrees is 850000000, more than half of what a signed
	// 32-bit field could hold for such small angles, hence the 37 bits.
	b.put(signed_field(std::llround(s.longitude_deg * 1e8), 37), 37);
	b.put(signed_field(std::llround(s.latitude_deg * 1e8), 37), 37);
	// Height above the ellipsoid, in millimetres, is the height above sea level plus the geoid
	// separation. The next field is the sea level height itself.
	b.put(signed_field(std::llround((s.altitude_msl_m + kGnssGeoidSeparationM) * 1000.0), 27), 27);
	b.put(signed_field(std::llround(s.altitude_msl_m * 1000.0), 27), 27);
	b.put(float_bits(float(s.vel_n)), 32);
	b.put(float_bits(float(s.vel_e)), 32);
	b.put(float_bits(float(s.vel_d)), 32);
	b.put(fix ? 12 : 0, 6);   // satellites used
	b.put(fix ? 3 : 0, 2);    // 3D fix
	b.put(0, 4);              // single-point solution
	b.put(0, 6);
	// position and velocity variances, then pdop
	const double pos_var[3] = {h_acc * h_acc, h_acc * h_acc, std::pow(h_acc * GnssErrorModel::kVertical, 2)};
	// The factor 4 is a doubled standard deviation, squared.
	const double vel_var = GnssErrorModel::kVelNoise * GnssErrorModel::kVelNoise * 4.0;
	// The number of variances that follow: three for position and three for velocity. It must
	// change with the loops below.
	b.put(6, 6);

	for (double v : pos_var) {
		b.put(dronecan_sim::half_from_float(v), 16);
	}

	for (int i = 0; i < 3; i++) {
		b.put(dronecan_sim::half_from_float(vel_var), 16);
	}

	b.put(dronecan_sim::half_from_float(1.2), 16);
	self->send_message_locked(16, dronecan_sim::kFix2Id, dronecan_sim::kFix2Signature, b.bytes());
	kav::host::event_schedule_locked(&self->_fix_event, now + kPeriodUs);
}

void SimCanGnss::rx(const kav::chip::CanWireFrame &f, bool rate_ok)
{
	// The base class sees every frame first, including those not meant for this receiver.
	SimDronecanNode::rx(f, rate_ok);

	// a message (not a service) of the RTCMStream type
	if (rate_ok && f.extended && !f.remote && f.dlc >= 1 && (f.id & 0x80) == 0 && (f.id & 0x7f) != 0
	    && ((f.id >> 8) & 0xffff) == dronecan_sim::kRtcmStreamId) {
		rtcm_frame(f);
	}
}

// Joins the frames of an RTCM transfer and counts it as a message or as bad. _rx_source is the
// sender of the open transfer, or -1 when none is open.
void SimCanGnss::rtcm_frame(const kav::chip::CanWireFrame &f)
{
	const uint8_t tail = f.data[f.dlc - 1];
	const bool first = tail & 0x80, last = tail & 0x40, toggle = tail & 0x20;
	const int source = int(f.id & 0x7f);
	const uint8_t tid = tail & 0x1f;

	// A start frame replaces whatever was being collected, even an unfinished transfer.
	if (first) {
		_rx.assign(f.data, f.data + f.dlc - 1);
		_rx_source = toggle ? -1 : source;   // a transfer starts with the toggle clear
		_rx_tid = tid;
		_rx_toggle = true;

	} else if (_rx_source == source && _rx_tid == tid && _rx_toggle == toggle && _rx.size() + f.dlc <= 2 + 129 + 8) {
		_rx.insert(_rx.end(), f.data, f.data + f.dlc - 1);
		_rx_toggle = !toggle;

	} else {
		_rtcm_bad++;
		_rx_source = -1;
		return;
	}

	// Reached by a start frame whose toggle was set; continuations without an open transfer were
	// already counted above.
	if (_rx_source < 0) {
		_rtcm_bad++;
		return;
	}

	if (!last) {
		return;
	}

	// Closed before the checks, so a stray frame after the last one can't extend this transfer.
	_rx_source = -1;
	// one frame: the payload itself; more: a CRC first
	const bool multi = !first;
	const size_t skip = multi ? 2 : 0;

	// The size test comes first because the CRC bytes and the length minus 2 need at least two
	// bytes.
	if (multi && (_rx.size() < 2 || dronecan_sim::transfer_crc(dronecan_sim::kRtcmStreamSignature, _rx.data() + 2,
			_rx.size() - 2) != uint16_t(_rx[0] | (_rx[1] << 8)))) {
		_rtcm_bad++;
		return;
	}

	if (_rx.size() < skip + 1 || _rx[skip] != 3) {   // RTCM 3
		_rtcm_bad++;
		return;
	}

	_rtcm_messages++;
	// Counts RTCM data without the CRC and the protocol byte: 20 collected bytes of a multi-frame
	// transfer add 17.
	_rtcm_bytes += uint32_t(_rx.size() - skip - 1);
}

SimCanBattery::SimCanBattery(uint32_t bitrate) : SimDronecanNode(kNodeId, bitrate)
{
	name = "org.kav.sim_battery";
	_info_event.callback = on_info;
	_info_event.arg = this;
}

SimCanBattery::~SimCanBattery()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_cancel_locked(&_info_event);
}

void SimCanBattery::start_battery()
{
	start();
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_schedule_locked(&_info_event, kav::host::now() + kPeriodUs);
}

void SimCanBattery::on_info(void *arg)
{
	SimCanBattery *self = static_cast<SimCanBattery *>(arg);
	const uint64_t now = kav::host::now();
	kav::world::World &world = kav::world::World::instance();
	const kav::world::Truth t = world.truth(now);
	// On the ground the battery reports fixed values: 16 V, 0.5 A and full, so 8 W of power.
	const double voltage = world.flying() ? t.battery_voltage_v : 16.0;
	const double current = world.flying() ? t.battery_current_a : 0.5;
	const double remaining = world.flying() ? t.battery_remaining : 1.0;
	constexpr double kFullWh = 80.0;

	// temperature, voltage, current, average power, remaining and full capacity, hours to full (f16),
	// status flags (u11), health, charge and its deviation (u7), battery id (u8), model instance (u32), name
	dronecan_sim::Bits b;
	b.put(dronecan_sim::half_from_float(300.0), 16);
	b.put(dronecan_sim::half_from_float(voltage), 16);
	b.put(dronecan_sim::half_from_float(current), 16);
	b.put(dronecan_sim::half_from_float(voltage * current), 16);
	// Remaining energy is a share of the full capacity: 0.5 gives 40 Wh of 80.
	b.put(dronecan_sim::half_from_float(kFullWh * remaining), 16);
	b.put(dronecan_sim::half_from_float(kFullWh), 16);
	b.put(dronecan_sim::half_from_float(0.0), 16);
	b.put(1, 11);     // in use
	b.put(100, 7);
	b.put(uint64_t(std::lround(remaining * 100.0)), 7);
	b.put(1, 7);
	b.put(kBatteryId, 8);
	b.put(kModelInstanceId, 32);

	// The name has no length field; a receiver takes it to run to the end of the transfer. It must
	// therefore stay the last field.
	for (const char *c = "sim can pack"; *c != '\0'; c++) {
		b.put(uint8_t(*c), 8);
	}

	self->send_message_locked(16, dronecan_sim::kBatteryInfoId, dronecan_sim::kBatteryInfoSignature, b.bytes());
	kav::host::event_schedule_locked(&self->_info_event, now + kPeriodUs);
}

SimCanAirData::SimCanAirData(uint32_t bitrate) : SimDronecanNode(kNodeId, bitrate)
{
	name = "org.kav.sim_air_data";
	_sample_event.callback = on_sample;
	_sample_event.arg = this;
}

SimCanAirData::~SimCanAirData()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_cancel_locked(&_sample_event);
}

void SimCanAirData::start_air_data()
{
	start();
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_schedule_locked(&_sample_event, kav::host::now() + kPeriodUs);
}

void SimCanAirData::on_sample(void *arg)
{
	SimCanAirData *self = static_cast<SimCanAirData *>(arg);
	const uint64_t now = kav::host::now();
	const kav::world::Truth t = kav::world::World::instance().truth(now);

	// single frames each (no CRC, so no signature needed)
	// StaticPressure: float32 Pa, float16 variance
	dronecan_sim::Bits p;
	// A single frame has 7 payload bytes beside its tail byte, and each of the four messages has
	// to fit. This one takes 6.
	p.put(float_bits(float(t.air_pressure_pa)), 32);
	p.put(dronecan_sim::half_from_float(1.0), 16);
	self->send_message_locked(16, dronecan_sim::kStaticPressureId, 0, p.bytes());
	// StaticTemperature: float16 K, float16 variance
	dronecan_sim::Bits k;
	// Half precision has steps of 0.25 K in this range: 15 degrees, 288.15 K, is sent as 288.25.
	k.put(dronecan_sim::half_from_float(t.air_temperature_c + 273.15), 16);
	k.put(dronecan_sim::half_from_float(1.0), 16);
	self->send_message_locked(16, dronecan_sim::kStaticTemperatureId, 0, k.bytes());
	// MagneticFieldStrength2: sensor id, float16[3] gauss, no covariance
	dronecan_sim::Bits m;
	// With the three 16-bit axes this makes exactly 7 bytes, so another field would need a
	// multi-frame transfer, and with it a real signature.
	m.put(0, 8);

	for (int i = 0; i < 3; i++) {
		m.put(dronecan_sim::half_from_float(t.magnetic_field_body[i]), 16);
	}

	self->send_message_locked(16, dronecan_sim::kMagneticField2Id, 0, m.bytes());
	// Hygrometer: float16 K, float16 percent, sensor id
	dronecan_sim::Bits h;
	h.put(dronecan_sim::half_from_float(t.air_temperature_c + 273.15), 16);
	h.put(dronecan_sim::half_from_float(kHumidityPct), 16);
	h.put(0, 8);
	self->send_message_locked(16, dronecan_sim::kHygrometerId, 0, h.bytes());
	// One event drives all four messages, so they share one period and one world sample.
	kav::host::event_schedule_locked(&self->_sample_event, now + kPeriodUs);
}

namespace
{

// Creates a node once and puts it on the bus without starting it. If the slot is already filled,
// it returns 0 and ignores the given bus and bit rate. After a failed allocation the slot is still
// null, so a later call can try again.
template<typename T>
int attach_node(T *&slot, CanBus &bus, uint32_t bitrate)
{
	if (slot != nullptr) {
		return 0;
	}

	slot = new (std::nothrow) T(bitrate);

	if (slot == nullptr) {
		return -ENOMEM;
	}

	slot->set_wire(&bus);
	bus.attach(slot);
	return 0;
}

} // namespace

int attach_can_gnss(CanBus &bus, uint32_t bitrate)
{
	// Noted before attach_node() fills the pointer; afterwards a new node could not be told from
	// an old one, and a repeated call would start it twice.
	const bool fresh = g_gnss == nullptr;
	const int ret = attach_node(g_gnss, bus, bitrate);

	if (ret == 0 && fresh) {
		g_gnss->start_gnss();
	}

	return ret;
}

int attach_can_battery(CanBus &bus, uint32_t bitrate)
{
	const bool fresh = g_battery == nullptr;
	const int ret = attach_node(g_battery, bus, bitrate);

	// Only a node created by this call is started, so calling again leaves the running event and
	// its timing alone.
	if (ret == 0 && fresh) {
		g_battery->start_battery();
	}

	return ret;
}

int attach_can_air_data(CanBus &bus, uint32_t bitrate)
{
	const bool fresh = g_air_data == nullptr;
	const int ret = attach_node(g_air_data, bus, bitrate);

	// As for the other nodes, periodic sending begins only after the node has its wire and is on
	// the bus.
	if (ret == 0 && fresh) {
		g_air_data->start_air_data();
	}

	return ret;
}

// Null until attach_can_gnss() has succeeded, so callers have to check. The pointer is still owned
// here.
SimCanGnss *can_gnss()
{
	return g_gnss;
}

} // namespace kav::devices
