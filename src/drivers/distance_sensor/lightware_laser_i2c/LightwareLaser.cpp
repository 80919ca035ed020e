#include "LightwareLaser.hpp"

#include <kav_platform_common/log.h>

#include <string.h>

namespace
{
constexpr int kMaxConsecutiveErrors = 3;

struct ModelRow {
	LightwareLaser::Type type;
	float min_distance;   // m
	float max_distance;   // m
	hrt_abstime interval;   // us
};

// by SENS_EN_SF1XX 1..9
constexpr ModelRow kModels[] = {
	{LightwareLaser::Type::Generic, 0.01f, 25.f, 31250},    // SF10/a
	{LightwareLaser::Type::Generic, 0.01f, 50.f, 31250},    // SF10/b
	{LightwareLaser::Type::Generic, 0.01f, 100.f, 62500},   // SF10/c
	{LightwareLaser::Type::Generic, 0.2f, 120.f, 50000},    // SF11/c
	{LightwareLaser::Type::Generic, 0.2f, 50.f, 20834},     // SF/LW20/b
	{LightwareLaser::Type::LW20c, 0.2f, 100.f, 20834},      // SF/LW20/c
	{LightwareLaser::Type::SF30d, 0.2f, 200.f, 25641},      // SF/LW30/d
	{LightwareLaser::Type::GRF, 0.1f, 250.f, 200000},       // GRF250
	{LightwareLaser::Type::GRF, 0.1f, 500.f, 200000},       // GRF500
};
} // namespace

LightwareLaser::LightwareLaser(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config),
	ModuleParams(nullptr),
	_kav_rangefinder(get_device_id(), distance_sensor_s::ROTATION_DOWNWARD_FACING)
{
	_kav_rangefinder.set_device_type(kDeviceType);
	_kav_rangefinder.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_LASER);
}

LightwareLaser::~LightwareLaser()
{
	perf_free(_sample_perf);
	perf_free(_comms_errors);
}

int LightwareLaser::init()
{
	updateParams();
	_kav_rangefinder.set_orientation(uint8_t(_param_sf1xx_rot.get()));
	const int32_t model = _param_sens_en_sf1xx.get();

	if (model == 0) {
		KAV_WARN("disabled.");
		return -1;
	}

	if (model < 1 || model > int32_t(sizeof(kModels) / sizeof(kModels[0]))) {
		KAV_ERR("invalid HW model %ld.", (long)model);
		return -1;
	}

	const ModelRow &row = kModels[model - 1];
	_type = row.type;
	_kav_rangefinder.set_min_distance(row.min_distance);
	_kav_rangefinder.set_max_distance(row.max_distance);
	_conversion_interval = row.interval;

	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	ScheduleDelayed(_conversion_interval);
	return 0;
}

int LightwareLaser::probe()
{
	switch (_type) {
	case Type::LW20c:
		return enableI2CBinaryProtocol("SF20", "LW20");

	case Type::SF30d:
		return enableI2CBinaryProtocol("SF30", "LW30");

	case Type::GRF:
		return enableI2CBinaryProtocol("GRF250", "GRF500");

	case Type::Generic:
	default: {
			const uint8_t cmd = 0;
			return writeBytes(&cmd, 1);
		}
	}
}

int LightwareLaser::enableI2CBinaryProtocol(const char *product_name, const char *product_name_alt)
{
	for (int attempt = 0; attempt < 3; attempt++) {
		const uint8_t protocol[3] = {uint8_t(Register::Protocol), 0xAA, 0xAA};
		writeBytes(protocol, sizeof(protocol));
		const uint8_t reg = uint8_t(Register::ProductName);
		char name[16] {};
		const int ret = transfer(&reg, 1, reinterpret_cast<uint8_t *>(name), sizeof(name));
		name[sizeof(name) - 1] = '\0';

		if (ret == 0 && (strncmp(name, product_name, sizeof(name)) == 0
				 || strncmp(name, product_name_alt, sizeof(name)) == 0)) {
			return 0;
		}
	}

	return -1;
}

int LightwareLaser::writeLaser()
{
	const uint8_t laser = _restriction ? 0 : 1;

	switch (_type) {
	case Type::Generic: {
			const uint8_t cmd[2] = {5, laser};
			return writeBytes(cmd, sizeof(cmd));
		}

	case Type::LW20c:
	case Type::SF30d: {
			const uint8_t cmd[2] = {uint8_t(Register::LaserFiring), laser};
			return writeBytes(cmd, sizeof(cmd));
		}

	case Type::GRF:
	default:
		return 0;
	}
}

int LightwareLaser::configure()
{
	int ret = 0;

	switch (_type) {
	case Type::Generic: {
			const uint8_t cmd = 0;
			ret = writeBytes(&cmd, 1);
			ret |= writeLaser();

			if (ret != 0) {
				perf_count(_comms_errors);
			}

			return ret;
		}

	case Type::LW20c: {
			ret = enableI2CBinaryProtocol("SF20", "LW20");
			const uint8_t servo[] = {uint8_t(RegisterSF20::ServoConnected), 0x00};
			const uint8_t offset[] = {uint8_t(RegisterSF20::ZeroOffset), 0, 0, 0, 0};
			const uint8_t mode[] = {uint8_t(RegisterSF20::MeasurementMode), 0x01};
			const uint8_t output[] = {uint8_t(RegisterSF20::DistanceOutput), 0xB4, 0x06, 0x00, 0x00};
			const uint8_t lost[] = {uint8_t(RegisterSF20::LostSignalCounter), 0, 0, 0, 0};
			ret |= writeBytes(servo, sizeof(servo));
			ret |= writeBytes(offset, sizeof(offset));
			ret |= writeBytes(mode, sizeof(mode));
			ret |= writeBytes(output, sizeof(output));
			ret |= writeBytes(lost, sizeof(lost));
			ret |= writeLaser();
			return ret;
		}

	case Type::SF30d: {
			ret = enableI2CBinaryProtocol("SF30", "LW30");
			const uint8_t offset[] = {uint8_t(RegisterSF30::ZeroOffset), 0, 0, 0, 0};
			const uint8_t rate[] = {uint8_t(RegisterSF30::UpdateRate), 0x09};
			const uint8_t output[] = {uint8_t(RegisterSF30::DistanceOutput), 0x7E, 0x00, 0x00, 0x00};
			const uint8_t lost[] = {uint8_t(RegisterSF30::LostSignalCounter), 0, 0, 0, 0};
			ret |= writeBytes(offset, sizeof(offset));
			ret |= writeBytes(rate, sizeof(rate));
			ret |= writeBytes(output, sizeof(output));
			ret |= writeBytes(lost, sizeof(lost));
			ret |= writeLaser();
			return ret;
		}

	case Type::GRF:
	default: {
			ret = enableI2CBinaryProtocol("GRF250", "GRF500");
			const uint8_t rate[] = {uint8_t(RegisterGRF::UpdateRate), 0x00, 0x00, 0x00, 0x32};
			const uint8_t output[] = {uint8_t(RegisterGRF::DistanceOutput), 0x00, 0x00, 0x01};
			ret |= writeBytes(rate, sizeof(rate));
			ret |= writeBytes(output, sizeof(output));
			return ret;
		}
	}
}

int LightwareLaser::collect()
{
	perf_begin(_sample_perf);
	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t val[12] {};
	const uint8_t reg = uint8_t(Register::DistanceData);
	float distance_m = 0.f;
	int8_t quality = -1;
	int ret = 0;

	switch (_type) {
	case Type::Generic:
		ret = transfer(nullptr, 0, val, 2);
		distance_m = float(uint16_t(val[0] << 8 | val[1])) * 0.01f;
		break;

	case Type::LW20c:
	case Type::SF30d:
		ret = transfer(&reg, 1, val, 12);
		distance_m = float(int16_t(uint16_t(val[5] << 8 | val[4]))) * 0.01f;
		quality = int8_t(val[8]);
		break;

	case Type::GRF:
	default:
		ret = transfer(&reg, 1, val, 4);

		if (ret != 0) {
			KAV_INFO("Register Read Error");
		}

		distance_m = float(uint16_t(val[1] << 8 | val[0])) * 0.1f;
		break;
	}

	if (ret != 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return -1;
	}

	_kav_rangefinder.update(timestamp_sample, distance_m, quality);
	perf_end(_sample_perf);
	return 0;
}

int LightwareLaser::updateRestriction()
{
	if (_distance_sensor_mode_change_request_sub.updated()) {
		distance_sensor_mode_change_request_s request{};
		_req_mode = _distance_sensor_mode_change_request_sub.copy(&request) ? request.request_on_off : 0;
	}

	vehicle_status_s status{};

	if (_vehicle_status_sub.update(&status) && status.vehicle_type != _vehicle_type) {
		if (_vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING
		    && status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING) {
			_auto_restriction = true;

		} else if (_vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING
			   && status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING) {
			_auto_restriction = false;
		}

		_vehicle_type = status.vehicle_type;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	_prev_restriction = _restriction;

	switch (_param_sf1xx_mode.get()) {
	case 0:
		_restriction = true;
		break;

	case 2:
		_restriction = _auto_restriction
			       && _req_mode != distance_sensor_mode_change_request_s::REQUEST_ON;
		break;

	case 1:
	default:
		_restriction = false;
		break;
	}

	if (_restriction == _prev_restriction) {
		return 0;
	}

	KAV_INFO("Emission Control: %sabling sensor!", _restriction ? "dis" : "en");
	return writeLaser();
}

void LightwareLaser::RunImpl()
{
	if (updateRestriction() != 0) {
		perf_count(_comms_errors);
	}

	switch (_state) {
	case State::Configuring:
		if (configure() == 0) {
			_state = State::Running;
			ScheduleDelayed(_conversion_interval);

		} else {
			ScheduleDelayed(kConfigureRetryUs);
		}

		break;

	case State::Running:
		if (_restriction) {
			_kav_rangefinder.set_mode(distance_sensor_s::MODE_DISABLED);

			if (!_prev_restriction) {
				_kav_rangefinder.update(hrt_absolute_time(), -1.f, 0);
			}

		} else {
			_kav_rangefinder.set_mode(distance_sensor_s::MODE_ENABLED);

			if (collect() == 0) {
				// a good reading ends a run of errors: only errors in a row reconfigure
				_consecutive_errors = 0;

			} else if (++_consecutive_errors > kMaxConsecutiveErrors) {
				_state = State::Configuring;
				_consecutive_errors = 0;
			}
		}

		ScheduleDelayed(_conversion_interval);
		break;
	}
}

void LightwareLaser::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
}
