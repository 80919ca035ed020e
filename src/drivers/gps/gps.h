#pragma once
// The gps module: one GNSS receiver on a serial port, its protocol driver and the published records.

#include "devices/gps_helper.h"
#include "devices/ubx.h"

#include <lib/drivers/device/Device.hpp>
#include <kav_platform_common/module.h>
#include <lib/drivers/serial/Serial.hpp>
#include <perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>

enum class gps_driver_mode_t : uint8_t { None = 0, UBX, MTK, ASHTECH, EMLIDREACH, FEMTOMES, NMEA };

class GPS : public ModuleBase, public device::Device
{
public:
	enum class Instance : uint8_t { Main = 0, Secondary = 1 };

	GPS(const char *path, gps_driver_mode_t mode, GPSHelper::Interface interface, Instance instance,
	    unsigned configured_baudrate);
	~GPS() override;

	static ModuleBase::Descriptor desc;
	static int task_spawn(int argc, char *argv[]);
	static ModuleBase *instantiate(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	void run() override;
	int print_status() override;

	// The bus number of a port path: its last character when that is a digit, else 0.
	static uint8_t busFromPath(const char *path);
	// A baud-rate option: a number (0..3000000) or "p:<INT32 parameter>"; 0 or -1 on error.
	static int parseBaudrate(const char *arg, unsigned &baudrate);

	static int callback(GPSCallbackType type, void *data1, int data2, void *user);

	void scheduleReset(GPSRestartType type) { _scheduled_reset.store(int(type)); }

private:
	int pollOrRead(uint8_t *buf, size_t buf_length, int timeout_ms);
	void publish();
	void publishSatelliteInfo();
	void setClock(const timespec &t);
	GPSHelper *createDriver();

	device::Serial _uart;
	char _port[20] {};
	unsigned _configured_baudrate{0};
	unsigned _baudrate{0};
	GPSHelper::Interface _interface;
	gps_driver_mode_t _mode;
	bool _mode_auto{false};
	const Instance _instance;
	bool _healthy{false};
	bool _cfg_wiped{false};

	GPSHelper *_helper{nullptr};
	sensor_gps_s _sensor_gps{};
	satellite_info_s *_p_report_sat_info{nullptr};

	vIDI::PublicationMulti<sensor_gps_s> _report_gps_pub{ORB_ID(sensor_gps)};
	vIDI::PublicationMulti<satellite_info_s> _report_sat_info_pub{ORB_ID(satellite_info)};

	float _rate{0.f};
	float _rtcm_injection_rate{0.f};
	unsigned _rtcm_injection_rate_message_count{0};
	unsigned _num_bytes_read{0};
	unsigned _rate_reading{0};
	uint8_t _selected_rtcm_instance{0};

	perf_counter_t _tx_buf_full{nullptr};
	perf_counter_t _rtcm_buf_full{nullptr};
	kav::atomic<int> _scheduled_reset{int(GPSRestartType::None)};

	GPSDriverUBX::Settings _ubx_settings{};
	int32_t _gnss_systems{0};
	int32_t _interface_protocols{0};
	bool _cfg_wipe{false};
};
