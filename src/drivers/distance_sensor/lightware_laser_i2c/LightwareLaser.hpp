#pragma once
// LightWare laser rangefinders on I2C (SF10, SF11, LW20, SF30, GRF: the model from SENS_EN_SF1XX)
// in their legacy or binary register protocol, with the laser switched by SF1XX_MODE, the vehicle
// type and the navigator's mode requests.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <lib/parameters/module_params.h>
#include <perf/perf_counter.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/distance_sensor_mode_change_request.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_status.h>

class LightwareLaser : public device::I2C, public I2CSPIDriver<LightwareLaser>, public ModuleParams
{
public:
	static constexpr uint8_t kDefaultAddress = 0x66;
	static constexpr uint8_t kDeviceType = 0x73;
	static constexpr hrt_abstime kConfigureRetryUs = 300000;

	enum class Register : uint8_t {
		ProductName = 0,
		DistanceData = 44,
		LaserFiring = 50,
		Protocol = 120,
	};

	enum class RegisterSF20 : uint8_t {
		DistanceOutput = 27,
		MeasurementMode = 93,
		ZeroOffset = 94,
		LostSignalCounter = 95,
		ServoConnected = 121,
	};

	enum class RegisterSF30 : uint8_t {
		DistanceOutput = 29,
		UpdateRate = 76,
		LostSignalCounter = 115,
		ZeroOffset = 116,
	};

	enum class RegisterGRF : uint8_t {
		DistanceOutput = 27,
		UpdateRate = 74,
	};

	enum class Type : uint8_t { Generic = 0, LW20c = 1, SF30d = 2, GRF = 3 };
	enum class State : uint8_t { Configuring = 0, Running = 1 };

	LightwareLaser(const I2CSPIDriverConfig &config);
	~LightwareLaser() override;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int writeBytes(const uint8_t *data, unsigned len) { return transfer(data, len, nullptr, 0); }
	// Switches to the binary protocol and checks the product name (one of two); 0 or -1.
	int enableI2CBinaryProtocol(const char *product_name, const char *product_name_alt);
	int configure();
	int collect();
	// The laser on or off by the mode, the vehicle type and the requests; 0, or -1 when the switch
	// could not be written.
	int updateRestriction();
	int writeLaser();

	KAVRangefinder _kav_rangefinder;
	hrt_abstime _conversion_interval{0};

	perf_counter_t _sample_perf{perf_alloc(PC_ELAPSED, "lightware_laser_i2c: read")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, "lightware_laser_i2c: com err")};

	Type _type{Type::Generic};
	State _state{State::Configuring};
	int _consecutive_errors{0};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SENS_EN_SF1XX>) _param_sens_en_sf1xx,
		(ParamInt<kav::params::SF1XX_MODE>) _param_sf1xx_mode,
		(ParamInt<kav::params::SF1XX_ROT>) _param_sf1xx_rot
	)

	vIDI::Subscription _parameter_update_sub{ORB_ID(parameter_update)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _distance_sensor_mode_change_request_sub{ORB_ID(distance_sensor_mode_change_request)};

	uint8_t _vehicle_type{vehicle_status_s::VEHICLE_TYPE_ROTARY_WING};
	uint8_t _req_mode{0};
	bool _restriction{false};
	bool _auto_restriction{false};
	bool _prev_restriction{false};
};
