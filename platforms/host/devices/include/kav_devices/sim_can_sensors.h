#pragma once
// Simulated DroneCAN sensor nodes on a CAN bus, with their own codec (written apart from the flight
// code's kit): a GNSS receiver (node 60) that sends Fix2 five times a second from the world's truth
// with the board receiver's error model and takes RTCMStream corrections, and a smart battery
// (node 70) that sends BatteryInfo twice a second from the world's battery, and an air-data and compass
// node (node 80) that sends StaticPressure, StaticTemperature and MagneticFieldStrength2 ten times a
// second from the world's air and field.

#include <kav_devices/can_bus.h>
#include <kav_devices/gnss_error_model.h>
#include <kav_devices/sim_dronecan_node.h>

#include <cstdint>
#include <vector>

namespace kav::devices
{

namespace dronecan_sim
{
constexpr uint16_t kFix2Id = 1063;
constexpr uint64_t kFix2Signature = 0xca41e7000f37435full;
constexpr uint16_t kRtcmStreamId = 1062;
constexpr uint64_t kRtcmStreamSignature = 0x1f56030ecb171501ull;
constexpr uint16_t kBatteryInfoId = 1092;
constexpr uint64_t kBatteryInfoSignature = 0x249c26548a711966ull;
constexpr uint16_t kMagneticField2Id = 1002;
constexpr uint16_t kStaticPressureId = 1028;
constexpr uint16_t kStaticTemperatureId = 1029;
constexpr uint16_t kHygrometerId = 1032;
} // namespace dronecan_sim

class SimCanGnss : public SimDronecanNode
{
public:
	static constexpr uint8_t kNodeId = 60;
	static constexpr uint64_t kPeriodUs = 200000;
	static constexpr uint64_t kTimeToFixUs = 2500000;

	explicit SimCanGnss(uint32_t bitrate);
	~SimCanGnss() override;

	void start_gnss();
	void rx(const kav::chip::CanWireFrame &frame, bool rate_ok) override;
	// Corrections taken (whole RTCMStream transfers, CRC checked), their bytes, and broken ones.
	uint32_t rtcm_messages() const { return _rtcm_messages; }
	uint32_t rtcm_bytes() const { return _rtcm_bytes; }
	uint32_t rtcm_bad() const { return _rtcm_bad; }

private:
	static void on_fix(void *arg);
	void rtcm_frame(const kav::chip::CanWireFrame &f);

	kav::host::ClockEvent _fix_event;
	uint64_t _started_us{0};
	GnssErrorModel _errors;
	// the RTCMStream transfer being received: source, transfer id, next toggle, bytes so far
	int _rx_source{-1};
	uint8_t _rx_tid{0};
	bool _rx_toggle{false};
	std::vector<uint8_t> _rx;
	uint32_t _rtcm_messages{0};
	uint32_t _rtcm_bytes{0};
	uint32_t _rtcm_bad{0};
};

class SimCanBattery : public SimDronecanNode
{
public:
	static constexpr uint8_t kNodeId = 70;
	static constexpr uint64_t kPeriodUs = 500000;
	static constexpr uint8_t kBatteryId = 2;
	static constexpr uint32_t kModelInstanceId = 1001;

	explicit SimCanBattery(uint32_t bitrate);
	~SimCanBattery() override;

	void start_battery();

private:
	static void on_info(void *arg);

	kav::host::ClockEvent _info_event;
};

class SimCanAirData : public SimDronecanNode
{
public:
	static constexpr uint8_t kNodeId = 80;
	static constexpr uint64_t kPeriodUs = 100000;
	static constexpr double kHumidityPct = 40.0;   // the world has no humidity of its own

	explicit SimCanAirData(uint32_t bitrate);
	~SimCanAirData() override;

	void start_air_data();

private:
	static void on_sample(void *arg);

	kav::host::ClockEvent _sample_event;
};

// Puts a GNSS node or a battery node on the bus and starts it (once). 0 or a negative errno.
int attach_can_gnss(CanBus &bus, uint32_t bitrate);
int attach_can_battery(CanBus &bus, uint32_t bitrate);
int attach_can_air_data(CanBus &bus, uint32_t bitrate);
SimCanGnss *can_gnss();

} // namespace kav::devices
