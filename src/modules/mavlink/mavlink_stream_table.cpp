// The stream catalogue and the default stream tables of the link modes.

#include "mavlink_stream_table.h"

#include "streams/camera_streams.h"
#include "streams/control_streams.h"
#include "streams/estimator_streams.h"
#include "streams/gimbal_streams.h"
#include "streams/gnss_streams.h"
#include "streams/heartbeat_stream.h"
#include "streams/high_latency_stream.h"
#include "streams/imu_streams.h"
#include "streams/link_streams.h"
#include "streams/modes_stream.h"
#include "streams/open_drone_id_streams.h"
#include "streams/ping_command_stream.h"
#include "streams/position_streams.h"
#include "streams/power_streams.h"
#include "streams/sensor_streams.h"
#include "streams/statustext_stream.h"
#include "streams/storage_streams.h"
#include "streams/transponder_streams.h"
#include "streams/version_stream.h"

#include <cstring>

namespace
{

// Ties a message name and id to the function that builds its stream. Keeping name and id here as
// plain data lets the lookups below answer without creating a stream.
struct stream_entry_s {
	MavlinkStream *(*factory)(Mavlink *);   // null: not built in this image
	// The lookup key, compared in full and with case. It is usually the message name, but two
	// streams of one message need different names, as SERVO_OUTPUT_RAW_0 and SERVO_OUTPUT_RAW_1
	// do.
	const char *name;
	// Not unique, and 0 is a real id (HEARTBEAT), so 0 cannot stand for "no message". Nothing here
	// compares it with the get_id() of the stream class, so the two have to be kept in step by
	// hand.
	uint16_t id;
};

// Gives the stream classes one common function signature, so that their addresses fit the factory
// field. A class used here needs a static new_instance() that accepts a Mavlink pointer and
// returns something convertible to MavlinkStream *.
template<typename T>
MavlinkStream *create_stream(Mavlink *mavlink) { return T::new_instance(mavlink); }

// Searched from the top by name or by id, so it needs no sorting, but order matters where an id
// repeats. That is the case for 36: SERVO_OUTPUT_RAW_0 stands first and is the one an id lookup
// finds, while SERVO_OUTPUT_RAW_1 can be reached only by its name. Swapping the two would change
// the answer of get_stream_name(36).
const stream_entry_s streams_list[] = {
	{create_stream<StreamHeartbeat>, "HEARTBEAT", 0},
	{create_stream<StreamStatustext>, "STATUSTEXT", 253},
	{create_stream<StreamCommandLong>, "COMMAND_LONG", 76},
	{create_stream<StreamSysStatus>, "SYS_STATUS", 1},
	{create_stream<StreamBatteryStatus>, "BATTERY_STATUS", 147},
	{create_stream<StreamBatteryInfo>, "BATTERY_INFO", 372},
	{create_stream<StreamHighresImu>, "HIGHRES_IMU", 105},
	{create_stream<StreamScaledImu1>, "SCALED_IMU", 26},
	{create_stream<StreamScaledImu2>, "SCALED_IMU2", 116},
	{create_stream<StreamScaledImu3>, "SCALED_IMU3", 129},
	{create_stream<StreamScaledPressure1>, "SCALED_PRESSURE", 29},
	{create_stream<StreamScaledPressure2>, "SCALED_PRESSURE2", 137},
	{create_stream<StreamScaledPressure3>, "SCALED_PRESSURE3", 143},
	{create_stream<StreamActuatorOutputStatus>, "ACTUATOR_OUTPUT_STATUS", 375},
	{create_stream<StreamAttitude>, "ATTITUDE", 30},
	{create_stream<StreamAttitudeQuaternion>, "ATTITUDE_QUATERNION", 31},
	{create_stream<StreamVfrHud>, "VFR_HUD", 74},
	{create_stream<StreamGpsGlobalOrigin>, "GPS_GLOBAL_ORIGIN", 49},
	{create_stream<StreamGpsRawInt>, "GPS_RAW_INT", 24},
	{create_stream<StreamGps2Raw>, "GPS2_RAW", 124},
	{create_stream<StreamSystemTime>, "SYSTEM_TIME", 2},
	{create_stream<StreamTimeEstimateToTarget>, "TIME_ESTIMATE_TO_TARGET", 380},
	{create_stream<StreamTimesync>, "TIMESYNC", 111},
	{create_stream<StreamGlobalPositionInt>, "GLOBAL_POSITION_INT", 33},
	{create_stream<StreamLandingTarget>, "LANDING_TARGET", 149},
	{create_stream<StreamLocalPositionNed>, "LOCAL_POSITION_NED", 32},
	{create_stream<StreamMagCalReport>, "MAG_CAL_REPORT", 192},
	{create_stream<StreamOdometry>, "ODOMETRY", 331},
	{create_stream<StreamEstimatorStatus>, "ESTIMATOR_STATUS", 230},
	{create_stream<StreamVibration>, "VIBRATION", 241},
	{create_stream<StreamAutopilotStateForGimbalDevice>, "AUTOPILOT_STATE_FOR_GIMBAL_DEVICE", 286},
	{create_stream<StreamGimbalDeviceAttitudeStatus>, "GIMBAL_DEVICE_ATTITUDE_STATUS", 285},
	{create_stream<StreamGimbalManagerInformation>, "GIMBAL_MANAGER_INFORMATION", 280},
	{create_stream<StreamGimbalDeviceInformation>, "GIMBAL_DEVICE_INFORMATION", 283},
	{create_stream<StreamGimbalManagerStatus>, "GIMBAL_MANAGER_STATUS", 281},
	{create_stream<StreamGimbalDeviceSetAttitude>, "GIMBAL_DEVICE_SET_ATTITUDE", 284},
	{create_stream<StreamHomePosition>, "HOME_POSITION", 242},
	{create_stream<StreamHygrometerSensor>, "HYGROMETER_SENSOR", 12920},
	{create_stream<StreamServoOutputRaw0>, "SERVO_OUTPUT_RAW_0", 36},
	{create_stream<StreamServoOutputRaw1>, "SERVO_OUTPUT_RAW_1", 36},
	{create_stream<StreamHilActuatorControls>, "HIL_ACTUATOR_CONTROLS", 93},
	{create_stream<StreamPositionTargetGlobalInt>, "POSITION_TARGET_GLOBAL_INT", 87},
	{create_stream<StreamPositionTargetLocalNed>, "POSITION_TARGET_LOCAL_NED", 85},
	{create_stream<StreamAttitudeTarget>, "ATTITUDE_TARGET", 83},
	{create_stream<StreamRcChannels>, "RC_CHANNELS", 65},
	{create_stream<StreamManualControl>, "MANUAL_CONTROL", 69},
	{create_stream<StreamOpticalFlowRad>, "OPTICAL_FLOW_RAD", 106},
	{create_stream<StreamNamedValueFloat>, "NAMED_VALUE_FLOAT", 251},
	{create_stream<StreamDebug>, "DEBUG", 254},
	{create_stream<StreamDebugVect>, "DEBUG_VECT", 250},
	{create_stream<StreamDebugFloatArray>, "DEBUG_FLOAT_ARRAY", 350},
	{create_stream<StreamNavControllerOutput>, "NAV_CONTROLLER_OUTPUT", 62},
	{create_stream<StreamCameraTrigger>, "CAMERA_TRIGGER", 112},
	{create_stream<StreamCameraImageCaptured>, "CAMERA_IMAGE_CAPTURED", 263},
	{create_stream<StreamDistanceSensor>, "DISTANCE_SENSOR", 132},
	{create_stream<StreamExtendedSysState>, "EXTENDED_SYS_STATE", 245},
	{create_stream<StreamAltitude>, "ALTITUDE", 141},
	{create_stream<MavlinkStreamAdsbVehicle>, "ADSB_VEHICLE", 246},
	{create_stream<StreamWindCov>, "WIND_COV", 231},
	{create_stream<StreamMountOrientation>, "MOUNT_ORIENTATION", 265},
	{create_stream<MavlinkStreamHighLatency2>, "HIGH_LATENCY2", 235},
	{create_stream<StreamHilStateQuaternion>, "HIL_STATE_QUATERNION", 115},
	{create_stream<StreamPing>, "PING", 4},
	{create_stream<StreamOrbitExecutionStatus>, "ORBIT_EXECUTION_STATUS", 360},
	{create_stream<StreamFigureEightExecutionStatus>, "FIGURE_EIGHT_EXECUTION_STATUS", 361},
	{create_stream<StreamObstacleDistance>, "OBSTACLE_DISTANCE", 330},
	{create_stream<MavlinkStreamOpenDroneIdBasicId>, "OPEN_DRONE_ID_BASIC_ID", 12900},
	{create_stream<MavlinkStreamOpenDroneIdLocation>, "OPEN_DRONE_ID_LOCATION", 12901},
	{create_stream<MavlinkStreamOpenDroneIdSystem>, "OPEN_DRONE_ID_SYSTEM", 12904},
	{create_stream<MavlinkStreamOpenDroneIdArmStatus>, "OPEN_DRONE_ID_ARM_STATUS", 12918},
	{create_stream<StreamEscInfo>, "ESC_INFO", 290},
	{create_stream<StreamEscStatus>, "ESC_STATUS", 291},
	{create_stream<StreamAutopilotVersion>, "AUTOPILOT_VERSION", 148},
	{create_stream<StreamProtocolVersion>, "PROTOCOL_VERSION", 300},
	{create_stream<StreamFlightInformation>, "FLIGHT_INFORMATION", 264},
	{create_stream<StreamFuelStatus>, "FUEL_STATUS", 371},
	{create_stream<StreamGpsStatus>, "GPS_STATUS", 25},
	{create_stream<StreamLinkNodeStatus>, "LINK_NODE_STATUS", 8},
	{create_stream<StreamStorageInformation>, "STORAGE_INFORMATION", 261},
	{create_stream<StreamComponentInformation>, "COMPONENT_INFORMATION", 395},
	{create_stream<StreamComponentMetadata>, "COMPONENT_METADATA", 397},
	{create_stream<StreamRawRpm>, "RAW_RPM", 339},
	{create_stream<StreamEfiStatus>, "EFI_STATUS", 225},
	{create_stream<StreamGpsRtcmData>, "GPS_RTCM_DATA", 233},
	{create_stream<MavlinkStreamUavionixAdsbOutCfg>, "UAVIONIX_ADSB_OUT_CFG", 10001},
	{create_stream<MavlinkStreamUavionixAdsbOutDynamic>, "UAVIONIX_ADSB_OUT_DYNAMIC", 10002},
	{create_stream<StreamAvailableModes>, "AVAILABLE_MODES", 435},
	{create_stream<StreamCurrentMode>, "CURRENT_MODE", 436},
	{create_stream<StreamGlobalPositionSensor>, "GLOBAL_POSITION_SENSOR", 296},
};

// The one name search behind creating a stream and both yes/no queries, so they agree on what
// counts as a known name. The result points into the static list; it stays valid for the whole run
// and is not to be freed.
const stream_entry_s *find_entry(const char *name)
{
	// strcmp() must not be given a null pointer. Catching it here lets the public functions that
	// take a name treat null like an unknown name.
	if (name == nullptr) {
		return nullptr;
	}

	for (const stream_entry_s &e : streams_list) {
		// The whole string has to match: "GPS_RAW" does not find GPS_RAW_INT, and "attitude" does
		// not find ATTITUDE.
		if (strcmp(e.name, name) == 0) {
			return &e;
		}
	}

	return nullptr;
}

// Rates are nominal, in Hz. Unless a stream reports const_rate(), its interval is divided by the
// link's rate multiplier, so 15 Hz ATTITUDE drops to about 7.5 Hz at a multiplier of 0.5.
// CAMERA_IMAGE_CAPTURED is the one entry here at -1. As in the other tables, names are plain
// strings that the compiler does not check against the catalogue: a misspelt one builds, but
// create_mavlink_stream() then returns null for it.
const default_stream_s kMode0[] = {
	{"ADSB_VEHICLE", 5.f}, {"ALTITUDE", 1.f}, {"ATTITUDE", 15.f}, {"ATTITUDE_QUATERNION", 10.f},
	{"ATTITUDE_TARGET", 2.f}, {"AVAILABLE_MODES", 0.3f}, {"BATTERY_STATUS", 0.5f},
	{"CAMERA_IMAGE_CAPTURED", -1.f}, {"CURRENT_MODE", 0.5f}, {"DISTANCE_SENSOR", 0.5f}, {"EFI_STATUS", 2.f},
	{"ESC_INFO", 1.f}, {"ESC_STATUS", 1.f}, {"ESTIMATOR_STATUS", 0.5f}, {"EXTENDED_SYS_STATE", 1.f},
	{"GIMBAL_DEVICE_ATTITUDE_STATUS", 5.f}, {"GIMBAL_DEVICE_SET_ATTITUDE", 5.f},
	{"GIMBAL_MANAGER_STATUS", 0.5f}, {"GLOBAL_POSITION_SENSOR", 5.f}, {"GLOBAL_POSITION_INT", 5.f},
	{"GPS2_RAW", 1.f}, {"GPS_GLOBAL_ORIGIN", 1.f}, {"GPS_RAW_INT", 5.f}, {"GPS_STATUS", 1.f},
	{"HOME_POSITION", 0.5f}, {"HYGROMETER_SENSOR", 0.1f}, {"LOCAL_POSITION_NED", 1.f},
	{"MOUNT_ORIENTATION", 10.f}, {"NAV_CONTROLLER_OUTPUT", 1.f}, {"OBSTACLE_DISTANCE", 1.f},
	{"OPEN_DRONE_ID_LOCATION", 1.f}, {"OPEN_DRONE_ID_SYSTEM", 1.f}, {"OPEN_DRONE_ID_ARM_STATUS", 1.f},
	{"ORBIT_EXECUTION_STATUS", 2.f}, {"PING", 0.1f}, {"POSITION_TARGET_GLOBAL_INT", 1.f},
	{"POSITION_TARGET_LOCAL_NED", 1.5f}, {"RAW_RPM", 2.f}, {"RC_CHANNELS", 5.f}, {"SCALED_PRESSURE", 1.f},
	{"SERVO_OUTPUT_RAW_0", 1.f}, {"SYS_STATUS", 1.f}, {"TIME_ESTIMATE_TO_TARGET", 1.f}, {"VFR_HUD", 4.f},
	{"VIBRATION", 0.1f}, {"WIND_COV", 0.5f}, {"DEBUG", 1.f}, {"DEBUG_FLOAT_ARRAY", 1.f}, {"DEBUG_VECT", 1.f},
	{"NAMED_VALUE_FLOAT", 1.f}, {"LINK_NODE_STATUS", 1.f}, {"FIGURE_EIGHT_EXECUTION_STATUS", 5.f},
	{"FUEL_STATUS", 1.f},
};
// Holds the highest rate of all these tables, ATTITUDE at 100 Hz or one message every 10 ms. Both
// camera entries and both raw GPS entries are at -1, so they are offered a send in every pass and
// go out as often as their send() has something to report.
const default_stream_s kMode2[] = {
	{"TIMESYNC", 10.f}, {"CAMERA_TRIGGER", -1.f}, {"HIGHRES_IMU", 50.f}, {"LOCAL_POSITION_NED", 30.f},
	{"ATTITUDE", 100.f}, {"ALTITUDE", 10.f}, {"DISTANCE_SENSOR", 10.f}, {"ESC_INFO", 10.f},
	{"ESC_STATUS", 10.f}, {"MOUNT_ORIENTATION", 10.f}, {"OBSTACLE_DISTANCE", 10.f}, {"ODOMETRY", 30.f},
	{"ADSB_VEHICLE", 5.f}, {"ATTITUDE_QUATERNION", 50.f}, {"ATTITUDE_TARGET", 10.f}, {"AVAILABLE_MODES", 0.3f},
	{"BATTERY_STATUS", 0.5f}, {"CAMERA_IMAGE_CAPTURED", -1.f}, {"CURRENT_MODE", 0.5f}, {"EFI_STATUS", 2.f},
	{"ESTIMATOR_STATUS", 1.f}, {"EXTENDED_SYS_STATE", 5.f}, {"GIMBAL_DEVICE_ATTITUDE_STATUS", 5.f},
	{"GIMBAL_DEVICE_SET_ATTITUDE", 5.f}, {"GIMBAL_MANAGER_STATUS", 0.5f}, {"GLOBAL_POSITION_INT", 50.f},
	{"GPS2_RAW", -1.f}, {"GPS_GLOBAL_ORIGIN", 1.f}, {"GPS_RAW_INT", -1.f}, {"GPS_STATUS", 1.f},
	{"HOME_POSITION", 0.5f}, {"HYGROMETER_SENSOR", 1.f}, {"NAV_CONTROLLER_OUTPUT", 10.f},
	{"OPEN_DRONE_ID_LOCATION", 1.f}, {"OPEN_DRONE_ID_SYSTEM", 1.f}, {"OPEN_DRONE_ID_ARM_STATUS", 1.f},
	{"OPTICAL_FLOW_RAD", 10.f}, {"ORBIT_EXECUTION_STATUS", 5.f}, {"PING", 1.f},
	{"POSITION_TARGET_GLOBAL_INT", 10.f}, {"POSITION_TARGET_LOCAL_NED", 10.f}, {"RAW_RPM", 5.f},
	{"RC_CHANNELS", 20.f}, {"SCALED_PRESSURE", 1.f}, {"SERVO_OUTPUT_RAW_0", 10.f}, {"SYS_STATUS", 5.f},
	{"SYSTEM_TIME", 1.f}, {"TIME_ESTIMATE_TO_TARGET", 1.f}, {"VFR_HUD", 10.f}, {"VIBRATION", 0.5f},
	{"WIND_COV", 10.f}, {"DEBUG", 10.f}, {"DEBUG_FLOAT_ARRAY", 10.f}, {"DEBUG_VECT", 10.f},
	{"NAMED_VALUE_FLOAT", 10.f}, {"LINK_NODE_STATUS", 1.f}, {"FIGURE_EIGHT_EXECUTION_STATUS", 5.f},
	{"FUEL_STATUS", 1.f},
};
// A short set of 18 streams led by ATTITUDE and VFR_HUD at 25 Hz. It has no -1 entries, so every
// stream in it is paced by an interval, and it leaves out TIMESYNC as well as the camera, gimbal
// and debug messages.
const default_stream_s kMode3[] = {
	{"ALTITUDE", 10.f}, {"ATTITUDE", 25.f}, {"ATTITUDE_TARGET", 10.f}, {"BATTERY_STATUS", 0.5f},
	{"ESTIMATOR_STATUS", 1.f}, {"EXTENDED_SYS_STATE", 1.f}, {"GLOBAL_POSITION_INT", 10.f}, {"GPS_RAW_INT", 1.f},
	{"HOME_POSITION", 0.5f}, {"HYGROMETER_SENSOR", 0.1f}, {"SCALED_PRESSURE", 1.f}, {"RC_CHANNELS", 5.f},
	{"SERVO_OUTPUT_RAW_0", 1.f}, {"SYS_STATUS", 5.f}, {"SYSTEM_TIME", 1.f}, {"VFR_HUD", 25.f},
	{"VIBRATION", 0.5f}, {"WIND_COV", 2.f},
};
// The only table with the three SCALED_IMU streams, SCALED_PRESSURE2, MAG_CAL_REPORT,
// MANUAL_CONTROL and SERVO_OUTPUT_RAW_1. The debug messages run at 50 Hz, five times their rate in
// kMode2, so these four alone can ask for 200 messages a second when there is data for them.
const default_stream_s kMode5[] = {
	{"TIMESYNC", 10.f}, {"CAMERA_TRIGGER", -1.f}, {"LOCAL_POSITION_NED", 30.f}, {"DISTANCE_SENSOR", 10.f},
	{"MOUNT_ORIENTATION", 10.f}, {"ODOMETRY", 30.f}, {"ADSB_VEHICLE", 5.f}, {"ALTITUDE", 10.f},
	{"ATTITUDE", 50.f}, {"ATTITUDE_QUATERNION", 50.f}, {"ATTITUDE_TARGET", 8.f}, {"AVAILABLE_MODES", 0.3f},
	{"BATTERY_STATUS", 0.5f}, {"CAMERA_IMAGE_CAPTURED", -1.f}, {"CURRENT_MODE", 0.5f}, {"EFI_STATUS", 10.f},
	{"ESC_INFO", 10.f}, {"ESC_STATUS", 10.f}, {"ESTIMATOR_STATUS", 5.f}, {"EXTENDED_SYS_STATE", 2.f},
	{"GLOBAL_POSITION_INT", 10.f}, {"GPS2_RAW", -1.f}, {"GPS_GLOBAL_ORIGIN", 1.f}, {"GPS_RAW_INT", -1.f},
	{"GPS_STATUS", 1.f}, {"GIMBAL_DEVICE_ATTITUDE_STATUS", 5.f}, {"GIMBAL_MANAGER_STATUS", 0.5f},
	{"HIGHRES_IMU", 50.f}, {"HOME_POSITION", 0.5f}, {"HYGROMETER_SENSOR", 1.f}, {"MAG_CAL_REPORT", 1.f},
	{"MANUAL_CONTROL", 5.f}, {"NAV_CONTROLLER_OUTPUT", 10.f}, {"OPEN_DRONE_ID_LOCATION", 1.f},
	{"OPEN_DRONE_ID_SYSTEM", 1.f}, {"OPEN_DRONE_ID_ARM_STATUS", 1.f}, {"OPTICAL_FLOW_RAD", 10.f},
	{"ORBIT_EXECUTION_STATUS", 5.f}, {"PING", 1.f}, {"POSITION_TARGET_GLOBAL_INT", 10.f}, {"RAW_RPM", 5.f},
	{"RC_CHANNELS", 10.f}, {"SCALED_IMU", 25.f}, {"SCALED_IMU2", 25.f}, {"SCALED_IMU3", 25.f},
	{"SCALED_PRESSURE", 1.f}, {"SCALED_PRESSURE2", 1.f}, {"SERVO_OUTPUT_RAW_0", 20.f},
	{"SERVO_OUTPUT_RAW_1", 20.f}, {"SYS_STATUS", 1.f}, {"SYSTEM_TIME", 1.f}, {"TIME_ESTIMATE_TO_TARGET", 1.f},
	{"VFR_HUD", 20.f}, {"VIBRATION", 2.5f}, {"WIND_COV", 10.f}, {"DEBUG", 50.f}, {"DEBUG_FLOAT_ARRAY", 50.f},
	{"DEBUG_VECT", 50.f}, {"NAMED_VALUE_FLOAT", 50.f}, {"LINK_NODE_STATUS", 1.f},
	{"FIGURE_EIGHT_EXECUTION_STATUS", 5.f}, {"FUEL_STATUS", 2.f},
};
// One message about every 67 seconds (1 / 0.015). As an interval that is roughly 66.7 million
// microseconds, which still fits the int that MavlinkStream keeps its interval in.
const default_stream_s kMode6[] = {
	{"HIGH_LATENCY2", 0.015f},
};
// Adds up to at most 19.8 messages a second before the rate multiplier is applied, 15 of them from
// ATTITUDE and GLOBAL_POSITION_INT. There is no -1 entry, which would make that sum depend on how
// often the link runs its passes; adding one gives up this bound.
const default_stream_s kMode7[] = {
	{"ALTITUDE", 0.5f}, {"ATTITUDE", 10.f}, {"EXTENDED_SYS_STATE", 0.1f}, {"GLOBAL_POSITION_INT", 5.f},
	{"GPS_RAW_INT", 0.5f}, {"HOME_POSITION", 0.1f}, {"NAMED_VALUE_FLOAT", 1.f}, {"RC_CHANNELS", 0.5f},
	{"SYS_STATUS", 0.1f}, {"VFR_HUD", 1.f}, {"LINK_NODE_STATUS", 1.f},
};
// The same streams and rates as kMode9 plus HIGHRES_IMU at -1. The two tables are separate copies,
// so a change meant for both modes has to be made in both.
const default_stream_s kMode8[] = {
	{"HIGHRES_IMU", -1.f}, {"TIMESYNC", 10.f}, {"CAMERA_TRIGGER", -1.f}, {"LOCAL_POSITION_NED", 30.f},
	{"ATTITUDE", 20.f}, {"ALTITUDE", 10.f}, {"DISTANCE_SENSOR", 10.f}, {"MOUNT_ORIENTATION", 10.f},
	{"OBSTACLE_DISTANCE", 10.f}, {"ODOMETRY", 30.f}, {"ADSB_VEHICLE", 5.f}, {"ATTITUDE_TARGET", 2.f},
	{"AVAILABLE_MODES", 0.3f}, {"BATTERY_STATUS", 0.5f}, {"CAMERA_IMAGE_CAPTURED", -1.f},
	{"CURRENT_MODE", 0.5f}, {"ESTIMATOR_STATUS", 1.f}, {"EXTENDED_SYS_STATE", 1.f},
	{"GLOBAL_POSITION_INT", 5.f}, {"GPS2_RAW", 1.f}, {"GPS_GLOBAL_ORIGIN", 1.f}, {"GPS_RAW_INT", 1.f},
	{"HOME_POSITION", 0.5f}, {"HYGROMETER_SENSOR", 1.f}, {"SCALED_PRESSURE", 1.f},
	{"NAV_CONTROLLER_OUTPUT", 1.5f}, {"OPTICAL_FLOW_RAD", 1.f}, {"ORBIT_EXECUTION_STATUS", 5.f}, {"PING", 0.1f},
	{"POSITION_TARGET_GLOBAL_INT", 1.5f}, {"POSITION_TARGET_LOCAL_NED", 1.5f}, {"RC_CHANNELS", 5.f},
	{"SERVO_OUTPUT_RAW_0", 1.f}, {"SYS_STATUS", 5.f}, {"VFR_HUD", 4.f}, {"VIBRATION", 0.5f}, {"WIND_COV", 1.f},
	{"DEBUG", 1.f}, {"DEBUG_FLOAT_ARRAY", 1.f}, {"DEBUG_VECT", 1.f}, {"NAMED_VALUE_FLOAT", 1.f},
	{"LINK_NODE_STATUS", 1.f}, {"FIGURE_EIGHT_EXECUTION_STATUS", 2.f}, {"FUEL_STATUS", 1.f},
};
// Matches kMode8 entry for entry except that HIGHRES_IMU is absent. Sharing one array between the
// two modes would therefore add that every-pass stream to this one.
const default_stream_s kMode9[] = {
	{"TIMESYNC", 10.f}, {"CAMERA_TRIGGER", -1.f}, {"LOCAL_POSITION_NED", 30.f}, {"ATTITUDE", 20.f},
	{"ALTITUDE", 10.f}, {"DISTANCE_SENSOR", 10.f}, {"MOUNT_ORIENTATION", 10.f}, {"OBSTACLE_DISTANCE", 10.f},
	{"ODOMETRY", 30.f}, {"ADSB_VEHICLE", 5.f}, {"ATTITUDE_TARGET", 2.f}, {"AVAILABLE_MODES", 0.3f},
	{"BATTERY_STATUS", 0.5f}, {"CAMERA_IMAGE_CAPTURED", -1.f}, {"CURRENT_MODE", 0.5f},
	{"ESTIMATOR_STATUS", 1.f}, {"EXTENDED_SYS_STATE", 1.f}, {"GLOBAL_POSITION_INT", 5.f}, {"GPS2_RAW", 1.f},
	{"GPS_GLOBAL_ORIGIN", 1.f}, {"GPS_RAW_INT", 1.f}, {"HOME_POSITION", 0.5f}, {"HYGROMETER_SENSOR", 1.f},
	{"SCALED_PRESSURE", 1.f}, {"NAV_CONTROLLER_OUTPUT", 1.5f}, {"OPTICAL_FLOW_RAD", 1.f},
	{"ORBIT_EXECUTION_STATUS", 5.f}, {"PING", 0.1f}, {"POSITION_TARGET_GLOBAL_INT", 1.5f},
	{"POSITION_TARGET_LOCAL_NED", 1.5f}, {"RC_CHANNELS", 5.f}, {"SERVO_OUTPUT_RAW_0", 1.f}, {"SYS_STATUS", 5.f},
	{"VFR_HUD", 4.f}, {"VIBRATION", 0.5f}, {"WIND_COV", 1.f}, {"DEBUG", 1.f}, {"DEBUG_FLOAT_ARRAY", 1.f},
	{"DEBUG_VECT", 1.f}, {"NAMED_VALUE_FLOAT", 1.f}, {"LINK_NODE_STATUS", 1.f},
	{"FIGURE_EIGHT_EXECUTION_STATUS", 2.f}, {"FUEL_STATUS", 1.f},
};
// Two gimbal messages at 20 Hz, one each 50 ms. No other table contains
// AUTOPILOT_STATE_FOR_GIMBAL_DEVICE, so a link in another mode gets it only when it is added on
// top of the defaults.
const default_stream_s kMode10[] = {
	{"AUTOPILOT_STATE_FOR_GIMBAL_DEVICE", 20.f}, {"GIMBAL_DEVICE_SET_ATTITUDE", 20.f},
};
// Close to kMode9 but not a superset of it: ODOMETRY, HYGROMETER_SENSOR, SCALED_PRESSURE and
// LINK_NODE_STATUS are missing, while the gimbal, ESC and open drone id messages are added. Both
// raw GPS messages are at -1 here instead of 1 Hz, and RC_CHANNELS runs at 20 Hz instead of 5.
const default_stream_s kMode11[] = {
	{"TIMESYNC", 10.f}, {"CAMERA_TRIGGER", -1.f}, {"LOCAL_POSITION_NED", 30.f}, {"ATTITUDE", 20.f},
	{"ATTITUDE_QUATERNION", 20.f}, {"ALTITUDE", 10.f}, {"DISTANCE_SENSOR", 10.f}, {"MOUNT_ORIENTATION", 10.f},
	{"OBSTACLE_DISTANCE", 10.f}, {"GIMBAL_DEVICE_ATTITUDE_STATUS", 5.f}, {"GIMBAL_MANAGER_STATUS", 0.5f},
	{"GIMBAL_DEVICE_SET_ATTITUDE", 5.f}, {"ESC_INFO", 1.f}, {"ESC_STATUS", 5.f}, {"ADSB_VEHICLE", 5.f},
	{"ATTITUDE_TARGET", 2.f}, {"AVAILABLE_MODES", 0.3f}, {"BATTERY_STATUS", 0.5f},
	{"CAMERA_IMAGE_CAPTURED", -1.f}, {"CURRENT_MODE", 0.5f}, {"ESTIMATOR_STATUS", 1.f},
	{"EXTENDED_SYS_STATE", 1.f}, {"GLOBAL_POSITION_SENSOR", 10.f}, {"GLOBAL_POSITION_INT", 10.f},
	{"GPS_GLOBAL_ORIGIN", 1.f}, {"GPS2_RAW", -1.f}, {"GPS_RAW_INT", -1.f}, {"HOME_POSITION", 0.5f},
	{"NAV_CONTROLLER_OUTPUT", 1.5f}, {"OPEN_DRONE_ID_LOCATION", 1.f}, {"OPEN_DRONE_ID_SYSTEM", 1.f},
	{"OPEN_DRONE_ID_ARM_STATUS", 1.f}, {"OPTICAL_FLOW_RAD", 1.f}, {"ORBIT_EXECUTION_STATUS", 5.f},
	{"PING", 0.1f}, {"POSITION_TARGET_GLOBAL_INT", 1.5f}, {"POSITION_TARGET_LOCAL_NED", 1.5f}, {"RAW_RPM", 5.f},
	{"RC_CHANNELS", 20.f}, {"SERVO_OUTPUT_RAW_0", 1.f}, {"SYS_STATUS", 5.f}, {"SYSTEM_TIME", 2.f},
	{"TIME_ESTIMATE_TO_TARGET", 1.f}, {"VFR_HUD", 4.f}, {"VIBRATION", 0.5f}, {"WIND_COV", 1.f}, {"DEBUG", 1.f},
	{"DEBUG_FLOAT_ARRAY", 1.f}, {"DEBUG_VECT", 1.f}, {"NAMED_VALUE_FLOAT", 1.f},
	{"FIGURE_EIGHT_EXECUTION_STATUS", 5.f}, {"FUEL_STATUS", 1.f},
};
// The configuration goes out every 10 seconds and the dynamic data every 200 ms. These two
// messages appear in no other default table.
const default_stream_s kMode12[] = {
	{"UAVIONIX_ADSB_OUT_CFG", 0.1f}, {"UAVIONIX_ADSB_OUT_DYNAMIC", 5.f},
};
// Has no -1 entry: CAMERA_TRIGGER and CAMERA_IMAGE_CAPTURED, which run in every pass wherever else
// they are listed, are held to 2 Hz here, as are both raw GPS messages. Apart from TIMESYNC at 10
// Hz nothing exceeds 5 Hz. Attitude is sent only as ATTITUDE_QUATERNION, and the debug messages
// are left out.
const default_stream_s kMode13[] = {
	{"TIMESYNC", 10.f}, {"CAMERA_TRIGGER", 2.f}, {"LOCAL_POSITION_NED", 1.f}, {"ATTITUDE_QUATERNION", 2.f},
	{"ALTITUDE", 1.f}, {"DISTANCE_SENSOR", 1.f}, {"MOUNT_ORIENTATION", 2.f}, {"OBSTACLE_DISTANCE", 2.f},
	{"GIMBAL_DEVICE_ATTITUDE_STATUS", 5.f}, {"GIMBAL_MANAGER_STATUS", 0.5f},
	{"GIMBAL_DEVICE_SET_ATTITUDE", 2.f}, {"ESC_INFO", 1.f}, {"ESC_STATUS", 2.f}, {"ADSB_VEHICLE", 1.f},
	{"ATTITUDE_TARGET", 0.5f}, {"AVAILABLE_MODES", 0.3f}, {"BATTERY_STATUS", 0.5f},
	{"CAMERA_IMAGE_CAPTURED", 2.f}, {"CURRENT_MODE", 0.5f}, {"ESTIMATOR_STATUS", 1.f},
	{"EXTENDED_SYS_STATE", 0.5f}, {"GLOBAL_POSITION_INT", 2.f}, {"GLOBAL_POSITION_SENSOR", 2.f},
	{"GPS_GLOBAL_ORIGIN", 1.f}, {"GPS2_RAW", 2.f}, {"GPS_RAW_INT", 2.f}, {"HOME_POSITION", 0.5f},
	{"NAV_CONTROLLER_OUTPUT", 0.1f}, {"OPTICAL_FLOW_RAD", 0.1f}, {"ORBIT_EXECUTION_STATUS", 1.f},
	{"PING", 0.1f}, {"POSITION_TARGET_GLOBAL_INT", 0.5f}, {"POSITION_TARGET_LOCAL_NED", 0.5f}, {"RAW_RPM", 1.f},
	{"RC_CHANNELS", 5.f}, {"SERVO_OUTPUT_RAW_0", 0.1f}, {"SYS_STATUS", 0.5f}, {"SYSTEM_TIME", 2.f},
	{"TIME_ESTIMATE_TO_TARGET", 0.5f}, {"VFR_HUD", 1.5f}, {"VIBRATION", 0.1f}, {"WIND_COV", 0.1f},
	{"FIGURE_EIGHT_EXECUTION_STATUS", 0.5f},
};
// The only table that offers DISTANCE_SENSOR a send in every pass; elsewhere it is paced at 0.5 to
// 10 Hz. The four debug messages at 1 Hz complete the set.
const default_stream_s kMode14[] = {
	{"DISTANCE_SENSOR", -1.f}, {"DEBUG", 1.f}, {"DEBUG_FLOAT_ARRAY", 1.f}, {"DEBUG_VECT", 1.f},
	{"NAMED_VALUE_FLOAT", 1.f},
};

// Takes the array by reference so that the compiler deduces N; a plain pointer would have lost the
// length. The count thus follows the table when entries are added or removed, with no number to
// maintain.
template<size_t N>
unsigned table(const default_stream_s (&t)[N], const default_stream_s **out)
{
	*out = t;
	// For kMode6 this gives 1 and for kMode12 it gives 2. The caller needs the count because the
	// tables have no end marker.
	return unsigned(N);
}

} // namespace

// Goes through the catalogue, so the caller needs to know only a name and no stream class. An
// unknown name, a null name and an entry without a factory all give null, which has to be checked
// before the result is used.
MavlinkStream *create_mavlink_stream(const char *stream_name, Mavlink *mavlink)
{
	const stream_entry_s *e = find_entry(stream_name);
	// The conditional operator binds more loosely than &&, so both tests together guard the call.
	// Their order matters too, as e must be known to be non-null before its factory is read.
	return e != nullptr && e->factory != nullptr ? e->factory(mavlink) : nullptr;
}

// Turns an id into a name that create_mavlink_stream() understands. The name belongs to the static
// list, so it may be kept but not freed. The factory is not looked at, which means that a name
// found here can still belong to a stream that is not built.
const char *get_stream_name(uint16_t msg_id)
{
	for (const stream_entry_s &e : streams_list) {
		if (e.id == msg_id) {
			// Stops at the first match, so 36 gives "SERVO_OUTPUT_RAW_0" although two entries
			// carry that id.
			return e.name;
		}
	}

	return nullptr;
}

// Tells whether the name is known at all, which lets a caller separate a misspelt name from a
// catalogued stream without a factory. create_mavlink_stream() returns null for both.
bool stream_table_has(const char *stream_name) { return find_entry(stream_name) != nullptr; }

// Asks the same question as the guard in create_mavlink_stream(), without building anything. As
// the list stands each entry has a factory, so the answer equals that of stream_table_has(); the
// two differ once an entry with a null factory is added. Both conditions have to change together
// if the rule for a usable entry does.
bool stream_is_built(const char *stream_name)
{
	const stream_entry_s *e = find_entry(stream_name);
	return e != nullptr && e->factory != nullptr;
}

// Hands out a pointer into static storage together with its length, so nothing is copied and the
// caller must not free it. *out is written first in every case and therefore must point to valid
// storage. No table lists HEARTBEAT, STATUSTEXT or COMMAND_LONG, so a link gets those only from
// beyond this set.
unsigned default_streams_of_mode(int mode, const default_stream_s **out)
{
	*out = nullptr;

	// The case numbers are the link mode values and match the suffixes of the arrays. A new table
	// needs its own case here, otherwise its mode falls to the default and starts with no streams.
	switch (mode) {
	case 0: return table(kMode0, out);

	case 2: return table(kMode2, out);

	case 3: return table(kMode3, out);

	case 5: return table(kMode5, out);

	case 6: return table(kMode6, out);

	case 7: return table(kMode7, out);

	case 8: return table(kMode8, out);

	case 9: return table(kMode9, out);

	case 10: return table(kMode10, out);

	case 11: return table(kMode11, out);

	case 12: return table(kMode12, out);

	case 13: return table(kMode13, out);

	case 14: return table(kMode14, out);

	// Reached by 1 and 4, by negative values and by anything above 14. *out is still null then,
	// and the count of 0 keeps a loop over the table from reading it.
	default: return 0;   // custom and magic have no defaults; other values have no table
	}
}
