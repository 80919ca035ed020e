#pragma once
// TBS BST telemetry device on I2C: a device-info probe, then every 100 ms attitude, battery and GPS
// frames of the newest samples. A frame is its length (the bytes after it), type, payload with
// big-endian fields and a CRC-8 (polynomial 0xD5) over type and payload.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_attitude.h>

#include <stddef.h>
#include <stdint.h>

namespace kav::bst
{

template<typename T>
struct BSTPacket {
	uint8_t length;   // bytes after this one: type, payload and CRC
	uint8_t type;
	T payload;
	uint8_t crc;
};

struct BSTDeviceInfoRequest {
	uint8_t cmd;
};

struct BSTDeviceInfoReply {
	uint8_t hw_id[4];
	uint8_t fw_id[2];
	uint8_t dev_name_len;
	char dev_name[32];
};

struct BSTAttitude {
	uint8_t pitch[2];   // rad x 10000
	uint8_t roll[2];
	uint8_t yaw[2];
};

struct BSTBattery {
	uint8_t voltage[2];    // 0.1 V
	uint8_t current[2];    // 0.1 A
	uint8_t capacity[3];   // mAh drawn
};

struct BSTGPSPosition {
	uint8_t lat[4];       // deg x 1e7
	uint8_t lon[4];
	uint8_t gs[2];        // 0.01 km/h
	uint8_t heading[2];   // 0.01 deg
	uint8_t alt[2];       // m + 1000
	uint8_t sats;
};

static_assert(sizeof(BSTPacket<BSTDeviceInfoRequest>) == 4, "request layout");
static_assert(sizeof(BSTPacket<BSTDeviceInfoReply>) == 42, "reply layout");
static_assert(sizeof(BSTPacket<BSTAttitude>) == 9, "attitude layout");
static_assert(sizeof(BSTPacket<BSTBattery>) == 10, "battery layout");
static_assert(sizeof(BSTPacket<BSTGPSPosition>) == 18, "GPS layout");

constexpr uint8_t kTypeDeviceInfoRequest = 0x0A;
constexpr uint8_t kTypeDeviceInfoReply = 0x05;
constexpr uint8_t kTypeAttitude = 0x1E;
constexpr uint8_t kTypeBattery = 0x08;
constexpr uint8_t kTypeGPSPosition = 0x02;

// The CRC of a frame: over its type and payload.
uint8_t frame_crc(const uint8_t *type_and_payload, size_t len);

// Sets the frame's type, length and CRC.
template<typename T>
void seal(BSTPacket<T> &packet, uint8_t type)
{
	packet.type = type;
	packet.length = uint8_t(sizeof(packet) - 1);
	packet.crc = frame_crc(&packet.type, sizeof(packet) - 2);
}

BSTAttitude attitude_payload(const vehicle_attitude_s &att);
BSTBattery battery_payload(const battery_status_s &battery);
BSTGPSPosition gps_payload(const sensor_gps_s &gps);

class BST : public device::I2C, public I2CSPIDriver<BST>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x76;
	static constexpr uint8_t kDeviceType = 127;
	static constexpr hrt_abstime kIntervalUs = 100000;

	explicit BST(const I2CSPIDriverConfig &config);
	~BST() override = default;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	void RunImpl();

protected:
	int probe() override;

private:
	// Writes the frame (type, length and CRC filled in); a failed write is left to the next cycle.
	template<typename T>
	void send_packet(BSTPacket<T> &packet, uint8_t type);

	vIDI::Subscription _gps_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _battery_sub{ORB_ID(battery_status)};
};

} // namespace kav::bst
