/*
 * Turns the newest attitude, battery and GPS samples into frames and writes them to the device on
 * I2C. A start has to get a valid device-info reply through probe(); the first pass is then
 * scheduled, and each RunImpl() pass schedules the next one itself. In a pass a sample goes
 * through its payload function, which scales and clamps it to the wire fields, and then through
 * send_packet(), which seals and writes it. The payload functions keep no state, so they can be
 * called without a device.
 */
#include "bst.h"

#include <kav_platform_common/log.h>
#include <lib/crc/crc8.h>
#include <matrix/math.hpp>
#include <telemetry_fields.h>

#include <errno.h>
#include <math.h>

namespace kav::bst
{

namespace
{
namespace fields = telemetry_fields;

constexpr uint8_t kCrcPolynomial = 0xD5;
constexpr uint8_t kDeviceInfoCommand = 0x04;

uint32_t int16_field(double v)
{
	// The casts keep the low 16 bits in two's complement and leave the upper half zero: -5000
	// becomes 0xEC78, not 0xFFFFEC78.
	return uint16_t(int16_t(fields::signed_field(v, INT16_MIN, INT16_MAX)));
}
} // namespace

uint8_t frame_crc(const uint8_t *type_and_payload, size_t len)
{
	return crc8part(type_and_payload, len, 0, kCrcPolynomial);
}

BSTAttitude attitude_payload(const vehicle_attitude_s &att)
{
	const matrix::Eulerf euler{matrix::Quatf(att.q)};
	BSTAttitude p{};
	// Pitch goes before roll on the wire. The largest angle, pi, gives 31416, so no Euler angle
	// reaches the int16 limits.
	fields::put16(p.pitch, int16_field(double(euler.theta()) * 10000.0));
	fields::put16(p.roll, int16_field(double(euler.phi()) * 10000.0));
	fields::put16(p.yaw, int16_field(double(euler.psi()) * 10000.0));
	return p;
}

BSTBattery battery_payload(const battery_status_s &battery)
{
	BSTBattery p{};
	fields::put16(p.voltage, fields::unsigned_field(double(battery.voltage_v) * 10.0, UINT16_MAX));
	fields::put16(p.current, fields::unsigned_field(double(battery.current_a) * 10.0, UINT16_MAX));
	fields::put24(p.capacity, fields::unsigned_field(double(battery.discharged_mah), 0xFFFFFF));
	return p;
}

BSTGPSPosition gps_payload(const sensor_gps_s &gps)
{
	BSTGPSPosition p{};
	// Rounded first, as a product just below a whole number would otherwise lose a unit in the
	// conversion to an integer.
	fields::put32(p.lat, uint32_t(fields::signed_field(round(gps.latitude_deg * 1e7), -900000000, 900000000)));
	fields::put32(p.lon, uint32_t(fields::signed_field(round(gps.longitude_deg * 1e7), -1800000000, 1800000000)));
	// 1 m/s is 3.6 km/h, hence 360 units of 0.01 km/h: 5.05 m/s gives 1818.
	fields::put16(p.gs, fields::unsigned_field(double(gps.vel_m_s) * 360.0, UINT16_MAX));
	fields::put16(p.heading, int16_field(double(gps.cog_rad) * 18000.0 / matrix::pi<double>));
	// The offset keeps heights down to -1000 m in an unsigned field: 488.6 m rounds to 489 and is
	// sent as 1489.
	fields::put16(p.alt, fields::unsigned_field(round(gps.altitude_msl_m) + 1000.0, UINT16_MAX));
	p.sats = gps.satellites_used;
	return p;
}

BST::BST(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
}

I2CSPIDriverBase *BST::instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
{
	I2CSPIDriverBase *instance = instantiate_default(config, runtime_instance);

	if (instance != nullptr) {
		// RunImpl() only reschedules itself, so without this first run no frame would ever be
		// sent.
		instance->ScheduleNow();
	}

	return instance;
}

int BST::probe()
{
	BSTPacket<BSTDeviceInfoRequest> request{};
	request.payload.cmd = kDeviceInfoCommand;
	seal(request, kTypeDeviceInfoRequest);
	uint8_t reply[sizeof(BSTPacket<BSTDeviceInfoReply>)] {};
	transfer(reinterpret_cast<const uint8_t *>(&request), sizeof(request), reply, sizeof(reply));

	// nothing there reads as zeros
	if (reply[1] != kTypeDeviceInfoReply) {
		KAV_ERR("no devices found");
		return -EIO;
	}

	// the length covers at least the type and the CRC
	const uint8_t length = reply[0];

	// The upper limit, 41 for the 42-byte buffer, keeps reply[length] inside it; the lower one
	// keeps the CRC's byte count above zero.
	if (length < 2 || length > sizeof(reply) - 1) {
		KAV_ERR("invalid reply length: %u", unsigned(length));
		return -EIO;
	}

	// The length also counts the CRC byte, so one less is summed: for 41, bytes 1 to 40 are
	// checked against reply[41].
	const uint8_t crc = frame_crc(&reply[1], length - 1u);

	if (crc != reply[length]) {
		KAV_ERR("CRC error: got %02x, should be %02x", unsigned(reply[length]), unsigned(crc));
		return -EIO;
	}

	return 0;
}

template<typename T>
void BST::send_packet(BSTPacket<T> &packet, uint8_t type)
{
	// The CRC covers the payload, so the caller must have filled it in before this call.
	seal(packet, type);
	transfer(reinterpret_cast<const uint8_t *>(&packet), sizeof(packet), nullptr, 0);
}

void BST::RunImpl()
{
	if (should_exit()) {
		return;
	}

	vehicle_attitude_s att;

	if (_attitude_sub.update(&att)) {
		BSTPacket<BSTAttitude> packet{};
		packet.payload = attitude_payload(att);
		send_packet(packet, kTypeAttitude);
	}

	battery_status_s battery;

	if (_battery_sub.update(&battery)) {
		BSTPacket<BSTBattery> packet{};
		packet.payload = battery_payload(battery);
		send_packet(packet, kTypeBattery);
	}

	sensor_gps_s gps;

	// update() comes first and uses up the sample, so a position refused for its fix is not sent
	// in a later pass. A NaN eph fails the comparison and is refused too.
	if (_gps_sub.update(&gps) && gps.fix_type > 2 && gps.eph < 50.f) {
		BSTPacket<BSTGPSPosition> packet{};
		packet.payload = gps_payload(gps);
		send_packet(packet, kTypeGPSPosition);
	}

	ScheduleDelayed(kIntervalUs);
}

} // namespace kav::bst
