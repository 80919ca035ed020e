#pragma once
// The home position: set on the ground and at arming, in the air, by command; follows heading resets
// and corrects its altitude for barometer drift in the first two minutes after take-off.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position.h>

class HomePosition : public ModuleParams
{
public:
	HomePosition(ModuleParams *parent, const failsafe_flags_s &failsafe_flags);

	void update(bool set_automatically, bool check_if_changed);

	// Home from the current position; refused for a manual home unless forced.
	bool setHomePosition(bool force = false);
	void setInAirHomePosition();
	bool setManually(double lat, double lon, float alt, float roll, float pitch, float yaw);

	void setTakeoffTime(hrt_abstime takeoff_time) { _takeoff_time = takeoff_time; }

	const home_position_s &get() const { return _home_position_pub.get(); }
	bool valid() const { return _valid; }

	// Called once when home becomes valid for the first time (the home-set tune).
	void setOnFirstValid(void (*callback)(void *), void *arg) { _on_first_valid = callback; _on_first_valid_arg = arg; }

private:
	bool hasMovedFromCurrentHomeLocation();
	void fillLocalHomePos(home_position_s &home, float x, float y, float z, float heading);
	void fillGlobalHomePos(home_position_s &home, double lat, double lon, double alt);
	void publish(home_position_s &home);
	void markValid();
	void updateBaroAndGps(bool set_automatically);

	vIDI::Subscription _vehicle_gps_position_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _global_position_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _local_position_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_air_data_sub{ORB_ID(vehicle_air_data)};

	vehicle_global_position_s _global_position{};
	vehicle_local_position_s _local_position{};
	vehicle_attitude_s _attitude{};

	mutable vIDI::PublicationData<home_position_s> _home_position_pub{ORB_ID(home_position)};

	const failsafe_flags_s &_failsafe_flags;

	hrt_abstime _last_gps_timestamp{0};
	hrt_abstime _last_baro_timestamp{0};
	float _lpf_baro{NAN};
	float _gps_vel_integral{NAN};
	float _home_altitude_offset_applied{0.f};
	float _baro_gps_static_offset{0.f};
	hrt_abstime _takeoff_time{0};
	uint8_t _heading_reset_counter{0};
	bool _valid{false};
	bool _local_position_was_valid{false};

	bool _gps_position_for_home_valid{false};
	double _gps_lat{0.};
	double _gps_lon{0.};
	double _gps_alt{0.};
	float _gps_eph{0.f};
	float _gps_epv{0.f};
	float _gps_vel_d{0.f};

	void (*_on_first_valid)(void *) {nullptr};
	void *_on_first_valid_arg{nullptr};

	param_t _param_ekf2_gps_ctrl{PARAM_INVALID};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::COM_HOME_EN>) _param_com_home_en
	)
};
