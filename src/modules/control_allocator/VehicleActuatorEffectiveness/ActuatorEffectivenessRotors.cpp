#include "ActuatorEffectivenessRotors.hpp"
#include "ActuatorEffectivenessTilts.hpp"

#include <kav_platform_common/log.h>

#include <float.h>
#include <stdio.h>
#include <cmath>
#include <matrix/math.hpp>

using matrix::Vector3f;

namespace
{
bool pointsUpwards(const Vector3f &a) { return fabsf(a(0)) < 0.1f && fabsf(a(1)) < 0.1f && a(2) < -0.5f; }
}

ActuatorEffectivenessRotors::ActuatorEffectivenessRotors(ModuleParams *parent, AxisConfiguration axis_config,
		bool tilt_support) :
	ModuleParams(parent), _axis_config(axis_config), _tilt_support(tilt_support)
{
	for (int i = 0; i < NUM_ROTORS_MAX; i++) {
		char name[20];
		ParamHandles &h = _param_handles[i];
		snprintf(name, sizeof(name), "CA_ROTOR%u_PX", i);
		h.position_x = param_find(name);
		snprintf(name, sizeof(name), "CA_ROTOR%u_PY", i);
		h.position_y = param_find(name);
		snprintf(name, sizeof(name), "CA_ROTOR%u_PZ", i);
		h.position_z = param_find(name);
		h.axis_x = h.axis_y = h.axis_z = PARAM_INVALID;

		if (_axis_config == AxisConfiguration::Configurable) {
			snprintf(name, sizeof(name), "CA_ROTOR%u_AX", i);
			h.axis_x = param_find(name);
			snprintf(name, sizeof(name), "CA_ROTOR%u_AY", i);
			h.axis_y = param_find(name);
			snprintf(name, sizeof(name), "CA_ROTOR%u_AZ", i);
			h.axis_z = param_find(name);
		}

		snprintf(name, sizeof(name), "CA_ROTOR%u_CT", i);
		h.thrust_coef = param_find(name);
		snprintf(name, sizeof(name), "CA_ROTOR%u_KM", i);
		h.moment_ratio = param_find(name);
		h.tilt_index = PARAM_INVALID;

		if (_tilt_support) {
			snprintf(name, sizeof(name), "CA_ROTOR%u_TILT", i);
			h.tilt_index = param_find(name);
		}
	}

	_count_handle = param_find("CA_ROTOR_COUNT");
	updateParams();
}

void ActuatorEffectivenessRotors::updateParams()
{
	ModuleParams::updateParams();

	if (param_get(_count_handle, &_count) != 0) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "VehicleActuatorEffectiveness", "param_get failed");
		return;
	}

	_geometry.num_rotors = _count < 0 ? 0 : (_count > NUM_ROTORS_MAX ? NUM_ROTORS_MAX : (int)_count);

	for (int i = 0; i < _geometry.num_rotors; i++) {
		const ParamHandles &h = _param_handles[i];
		RotorGeometry &r = _geometry.rotors[i];
		param_get(h.position_x, &r.position(0));
		param_get(h.position_y, &r.position(1));
		param_get(h.position_z, &r.position(2));

		switch (_axis_config) {
		case AxisConfiguration::Configurable:
			param_get(h.axis_x, &r.axis(0));
			param_get(h.axis_y, &r.axis(1));
			param_get(h.axis_z, &r.axis(2));
			break;

		case AxisConfiguration::FixedForward:
			r.axis = Vector3f(1.f, 0.f, 0.f);
			break;

		case AxisConfiguration::FixedUpwards:
			r.axis = Vector3f(0.f, 0.f, -1.f);
			break;
		}

		param_get(h.thrust_coef, &r.thrust_coef);
		param_get(h.moment_ratio, &r.moment_ratio);
		r.tilt_index = -1;

		if (_tilt_support) {
			int32_t tilt = 0;
			param_get(h.tilt_index, &tilt);
			r.tilt_index = tilt - 1;
		}
	}
}

bool ActuatorEffectivenessRotors::addActuators(Configuration &configuration)
{
	if (configuration.num_actuators[(int)ActuatorType::SERVOS] > 0) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "VehicleActuatorEffectiveness",
				   "Wrong actuator ordering: servos need to be after motors");
		return false;
	}

	const int sel = configuration.selected_matrix;
	const int written = computeEffectivenessMatrix(_geometry, configuration.effectiveness_matrices[sel],
			    configuration.num_actuators_matrix[sel]);
	configuration.actuatorsAdded(ActuatorType::MOTORS, written);
	return true;
}

bool ActuatorEffectivenessRotors::getEffectivenessMatrix(Configuration &configuration,
		EffectivenessUpdateReason external_update)
{
	if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
		return false;
	}

	return addActuators(configuration);
}

int ActuatorEffectivenessRotors::computeEffectivenessMatrix(const Geometry &geometry,
		EffectivenessMatrix &effectiveness, int actuator_start_index)
{
	if (geometry.num_rotors < 1 || actuator_start_index > NUM_ACTUATORS - 1) {
		return 0;
	}

	int num_actuators = 0;

	for (int i = 0; i < geometry.num_rotors && actuator_start_index + i < NUM_ACTUATORS; i++) {
		num_actuators++;
		const RotorGeometry &r = geometry.rotors[i];
		const float axis_norm = r.axis.norm();

		if (axis_norm <= FLT_EPSILON) {
			continue;
		}

		const Vector3f axis = r.axis / axis_norm;
		float km = geometry.propeller_torque_disabled ? 0.f : r.moment_ratio;

		if (geometry.propeller_torque_disabled_non_upwards) {
			if (!pointsUpwards(axis)) {
				km = 0.f;
			}
		}

		const float ct = r.thrust_coef;

		if (fabsf(ct) < FLT_EPSILON) {
			continue;
		}

		Vector3f thrust = ct * axis;
		Vector3f moment = ct * r.position.cross(axis) - ct * km * axis;

		if (geometry.yaw_by_differential_thrust_disabled) {
			moment(2) = 0.f;
		}

		if (geometry.three_dimensional_thrust_disabled) {
			thrust = Vector3f(0.f, 0.f, -ct);
		}

		const int col = actuator_start_index + i;

		for (int a = 0; a < 3; a++) {
			effectiveness(a, col) = moment(a);
			effectiveness(a + 3, col) = thrust(a);
		}
	}

	return num_actuators;
}

template<typename Predicate>
uint32_t ActuatorEffectivenessRotors::motorsWhere(Predicate axis_matches) const
{
	uint32_t motors = 0;

	for (int i = 0; i < _geometry.num_rotors; i++) {
		if (axis_matches(_geometry.rotors[i].axis)) {
			motors |= 1u << i;
		}
	}

	return motors;
}

uint32_t ActuatorEffectivenessRotors::getMotors() const
{
	return motorsWhere([](const Vector3f &) { return true; });
}

uint32_t ActuatorEffectivenessRotors::getUpwardsMotors() const
{
	return motorsWhere(pointsUpwards);
}

uint32_t ActuatorEffectivenessRotors::getForwardsMotors() const
{
	return motorsWhere([](const Vector3f &a) { return a(0) > 0.5f && fabsf(a(1)) < 0.1f && fabsf(a(2)) < 0.1f; });
}

Vector3f ActuatorEffectivenessRotors::tiltedAxis(float tilt_angle, float tilt_direction)
{
	const Vector3f axis(0.f, 0.f, -1.f);
	return matrix::Dcmf(matrix::Eulerf(0.f, -tilt_angle, tilt_direction)) * axis;
}

uint32_t ActuatorEffectivenessRotors::updateAxisFromTilts(const ActuatorEffectivenessTilts &tilts,
		float collective_tilt_control)
{
	if (!std::isfinite(collective_tilt_control)) {
		collective_tilt_control = -1.f;
	}

	const float normalized = (collective_tilt_control + 1.f) / 2.f;
	uint32_t untilted = 0;

	for (int i = 0; i < _geometry.num_rotors; i++) {
		RotorGeometry &r = _geometry.rotors[i];

		if (r.tilt_index == -1 || r.tilt_index >= tilts.count()) {
			untilted |= 1u << i;
			continue;
		}

		const ActuatorEffectivenessTilts::Params &tilt = tilts.config(r.tilt_index);
		const float angle = tilt.min_angle + (tilt.max_angle - tilt.min_angle) * normalized;
		r.axis = tiltedAxis(angle, tilt.tilt_direction * matrix::pi<float> / 180.f);
	}

	return untilted;
}
