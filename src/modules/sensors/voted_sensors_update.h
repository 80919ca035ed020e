#pragma once
// IMU voting: validates the accelerometers and gyroscopes of up to four vehicle_imu instances, fills
// sensor_combined from the selected pair, publishes sensor_selection and sensors_status_imu, reports
// failovers and moves the hub's vehicle_imu callback to the selected IMU.

#include "data_validator/DataValidatorGroup.hpp"

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_combined.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/sensors_status_imu.h>
#include <vidi/topics/vehicle_imu.h>
#include <vidi/topics/vehicle_imu_status.h>

namespace sensors
{

static constexpr uint8_t MAX_SENSOR_COUNT = 4;

class VotedSensorsUpdate : public ModuleParams
{
public:
	VotedSensorsUpdate(bool hil_enabled, vIDI::SubscriptionCallbackWorkItem(&vehicle_imu_sub)[MAX_SENSOR_COUNT]);

	void initializeSensors();
	void parametersUpdate();
	void sensorsPoll(sensor_combined_s &raw);
	void setRelativeTimestamps(sensor_combined_s &raw);
	void printStatus();

private:
	struct SensorData {
		SensorData() : voter(1) {}

		vIDI::Subscription subscription[MAX_SENSOR_COUNT];
		DataValidatorGroup voter;
		uint32_t last_failover_count{0};
		int32_t priority[MAX_SENSOR_COUNT] {};
		int32_t priority_configured[MAX_SENSOR_COUNT] {};
		uint8_t last_best_vote{0};
		uint8_t subscription_count{0};
		bool advertised[MAX_SENSOR_COUNT] {};
		hrt_abstime last_error_message{0};   // failover texts of this sensor type, 3 s apart
	};

	void initSensorClass(SensorData &sensor_data, uint8_t sensor_count_max);
	void imuPoll(sensor_combined_s &raw);
	void checkFailover(SensorData &sensor, const char *sensor_name, uint8_t type);
	void calcInconsistency(const uint32_t (&device_id)[MAX_SENSOR_COUNT], const int32_t (&priority)[MAX_SENSOR_COUNT],
			       bool gyro, matrix::Vector3f (&diff)[MAX_SENSOR_COUNT]);
	void updatePriority(SensorData &sensor, uint8_t instance, const char *type, uint32_t device_id);

	SensorData _accel{};
	SensorData _gyro{};

	orb_advert_t _mavlink_log_pub{nullptr};

	vIDI::Publication<sensor_selection_s> _sensor_selection_pub{ORB_ID(sensor_selection)};
	vIDI::Publication<sensors_status_imu_s> _sensors_status_imu_pub{ORB_ID(sensors_status_imu)};

	vIDI::SubscriptionCallbackWorkItem(&_vehicle_imu_sub)[MAX_SENSOR_COUNT];
	vIDI::Subscription _vehicle_imu_status_subs[MAX_SENSOR_COUNT];
	// The error counts of each IMU's newest status read (the record a copy would give again).
	uint32_t _accel_error_count[MAX_SENSOR_COUNT] {};
	uint32_t _gyro_error_count[MAX_SENSOR_COUNT] {};
	vIDI::Subscription _sensor_selection_sub{ORB_ID(sensor_selection)};

	sensor_combined_s _last_sensor_data[MAX_SENSOR_COUNT] {};

	const bool _hil_enabled;
	bool _selection_changed{true};

	matrix::Vector3f _accel_diff[MAX_SENSOR_COUNT] {};
	matrix::Vector3f _gyro_diff[MAX_SENSOR_COUNT] {};

	uint32_t _accel_device_id[MAX_SENSOR_COUNT] {};
	uint32_t _gyro_device_id[MAX_SENSOR_COUNT] {};
	uint64_t _last_accel_timestamp[MAX_SENSOR_COUNT] {};

	sensor_selection_s _selection{};
	bool _parameter_update{false};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::SENS_IMU_MODE>) _param_sens_imu_mode
	)
};

} // namespace sensors
