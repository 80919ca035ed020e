/*
 * Reads the control surface setup from numbered parameters, hands each surface to the allocator as
 * a servo with a torque column and a trim, and later modifies the allocated setpoints for flaps,
 * spoilers and launch lock. The constructor looks up the handles and loads the values once; later
 * updateParams() calls reload them. The apply methods find surface i at first_actuator_idx + i, so
 * the surfaces must occupy consecutive actuator slots in the order they were added.
 */
#include "ActuatorEffectivenessControlSurfaces.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>

#include <float.h>
#include <stdio.h>

namespace
{
constexpr const char *kLogName = "VehicleActuatorEffectiveness";
constexpr uint32_t kResetTrimEvent = events::ID("control_surfaces_reset_trim");
// Normalized travel per second: a spoiler step from 0 to 1 takes 2 s.
constexpr float kSpoilerSlewRate = 0.5f;
}

ActuatorEffectivenessControlSurfaces::ActuatorEffectivenessControlSurfaces(ModuleParams *parent) :
	ModuleParams(parent)
{
	for (int i = 0; i < MAX_COUNT; i++) {
		// The longest names built here, such as CA_SV_CS7_TRQ_Y, need 15 characters plus the
		// terminator.
		char name[20];
		static const char *const kTorque[3] {"R", "P", "Y"};
		snprintf(name, sizeof(name), "CA_SV_CS%u_TYPE", i);
		_param_handles[i].type = param_find(name);

		for (int a = 0; a < 3; a++) {
			snprintf(name, sizeof(name), "CA_SV_CS%u_TRQ_%s", i, kTorque[a]);
			_param_handles[i].torque[a] = param_find(name);
		}

		snprintf(name, sizeof(name), "CA_SV_CS%u_TRIM", i);
		_param_handles[i].trim = param_find(name);
		snprintf(name, sizeof(name), "CA_SV_CS%u_FLAP", i);
		_param_handles[i].scale_flap = param_find(name);
		snprintf(name, sizeof(name), "CA_SV_CS%u_SPOIL", i);
		_param_handles[i].scale_spoiler = param_find(name);
	}

	_count_handle = param_find("CA_SV_CS_COUNT");
	_param_handle_ca_cs_laun_lk = param_find("CA_CS_LAUN_LK");
	_flaps_setpoint_with_slewrate.setSlewRate(_param_ca_flap_slew.get());
	_spoilers_setpoint_with_slewrate.setSlewRate(kSpoilerSlewRate);
	// Must come after the lookups, since it reads through the handles. Called from a constructor,
	// it runs this class's version even when a derived object is being built.
	updateParams();
}

bool ActuatorEffectivenessControlSurfaces::outputCentresInUse()
{
	bool in_use = false;

	for (int j = 1; j <= 8; j++) {
		static const char *const kPrefixes[2] {"PWM_MAIN", "PWM_AUX"};

		for (const char *prefix : kPrefixes) {
			char name[20];
			snprintf(name, sizeof(name), "%s_CENT%d", prefix, j);
			// This lookup does not mark the parameter as used, so probing outputs has no side
			// effect on the parameter list.
			const param_t handle = param_find_no_notification(name);
			int32_t centre = -1;

			// A centre of -1 means not configured; a missing parameter or a failed read is skipped
			// in the same way.
			if (handle == PARAM_INVALID || param_get(handle, &centre) != 0 || centre == -1) {
				continue;
			}

			// For example 700 becomes 800 and 2300 becomes 2200. The corrected value is stored, so
			// the next pass finds it in range, and it still counts as a centre in use.
			if (centre < 800 || centre > 2200) {
				const int32_t clamped = centre < 800 ? 800 : 2200;
				kav_log_modulename(_KAV_LOG_LEVEL_WARN, kLogName, "%s_CENT%d (%d) out of range, clamping to %d",
						   prefix, j, (int)centre, (int)clamped);
				param_set(handle, &clamped);
			}

			in_use = true;
			break;
		}
	}

	return in_use;
}

void ActuatorEffectivenessControlSurfaces::updateParams()
{
	// The base class goes first because it refreshes _param_ca_flap_slew, which is read further
	// down.
	ModuleParams::updateParams();

	int32_t count = 0;

	// On failure the previous count and surfaces stay in force; during construction that means no
	// surfaces.
	if (param_get(_count_handle, &count) != 0) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, kLogName, "param_get failed");
		return;
	}

	// Keeps the loops inside the MAX_COUNT sized arrays: 9 is used as 8, and -1 as 0. The stored
	// parameter is left alone, so the warning returns at each update.
	if (count < 0 || count > MAX_COUNT) {
		const int32_t clamped = count < 0 ? 0 : MAX_COUNT;
		kav_log_modulename(_KAV_LOG_LEVEL_WARN, kLogName, "CA_SV_CS_COUNT (%d) out of range, using %d",
				   (int)count, (int)clamped);
		count = clamped;
	}

	_count = count;
	_flaps_setpoint_with_slewrate.setSlewRate(_param_ca_flap_slew.get());

	const bool centres_in_use = outputCentresInUse();
	param_get(_param_handle_ca_cs_laun_lk, &_param_ca_cs_laun_lk);

	for (int i = 0; i < _count; i++) {
		Params &p = _params[i];
		// Zero matches no Type enumerator, so if the read fails the surface is treated as neither
		// flap nor spoiler.
		int32_t type = 0;
		param_get(_param_handles[i].type, &type);
		p.type = (Type)type;

		for (int a = 0; a < 3; a++) {
			param_get(_param_handles[i].torque[a], &p.torque(a));
		}

		param_get(_param_handles[i].trim, &p.trim);

		// A driver centre already shifts the neutral position, so a trim is not kept alongside it.
		// The event goes out before the trim is cleared so that it reports the old value; storing
		// 0 then stops the next update from resetting and reporting again.
		if (centres_in_use && fabsf(p.trim) > FLT_EPSILON) {
			events::send(kResetTrimEvent, events::LogLevels{events::LogLevel::Warning, events::LogLevelInternal::Warning},
				     "CA_SV_CS{1}_TRIM ({2}) is reset to 0 as PWM CENTER is used", (uint8_t)i, p.trim);
			p.trim = 0.f;
			param_set(_param_handles[i].trim, &p.trim);
		}

		param_get(_param_handles[i].scale_flap, &p.scale_flap);
		param_get(_param_handles[i].scale_spoiler, &p.scale_spoiler);

		switch (p.type) {
		case Type::LeftFlap:
		case Type::RightFlap:
		case Type::Airbrake:
		case Type::SteeringWheel:
		case Type::LeftSpoiler:
		case Type::RightSpoiler:
			// Whatever torque is configured, these types get a zero column, so the allocator
			// cannot use them to produce torque. Flap and spoiler scales can still move them.
			p.torque.setZero();
			break;

		default:
			break;
		}
	}
}

bool ActuatorEffectivenessControlSurfaces::addActuators(Configuration &configuration)
{
	for (int i = 0; i < _count; i++) {
		const int k = configuration.addActuator(ActuatorType::SERVOS, _params[i].torque, matrix::Vector3f{});

		// A negative index means the actuator was not added, so there is no trim slot to fill.
		if (k >= 0) {
			configuration.trim[configuration.selected_matrix](k) = _params[i].trim;
		}
	}

	return true;
}

void ActuatorEffectivenessControlSurfaces::applyDeployment(float value, bool flaps, int first_actuator_idx,
		ActuatorVector &actuator_sp) const
{
	for (int i = 0; i < _count && first_actuator_idx + i < NUM_ACTUATORS; i++) {
		const Type t = _params[i].type;
		const bool own_kind = flaps ? (t == Type::LeftFlap || t == Type::RightFlap)
				      : (t == Type::LeftSpoiler || t == Type::RightSpoiler);
		// With value 0.25, a flap of scale 1 gets 1 * (0.5 - 1) = -0.5, while an aileron of flap
		// scale 0.2 gets 0.05. The sum is not limited here.
		const float scale = flaps ? _params[i].scale_flap : _params[i].scale_spoiler;
		// Flaps and spoilers span their full travel over 0..1; other surfaces are offset by it.
		actuator_sp(first_actuator_idx + i) += own_kind ? scale * (2.f * value - 1.f) : scale * value;
	}
}

// Each call advances the slew state by dt, so call it once per cycle; a second call would double
// the ramp speed.
void ActuatorEffectivenessControlSurfaces::applyFlaps(float flaps_control, int first_actuator_idx, float dt,
		ActuatorVector &actuator_sp)
{
	applyDeployment(_flaps_setpoint_with_slewrate.update(flaps_control, dt), true, first_actuator_idx, actuator_sp);
}

// Has its own slew state, so spoilers and flaps ramp independently. A surface with both scales set
// receives the sum of both offsets.
void ActuatorEffectivenessControlSurfaces::applySpoilers(float spoilers_control, int first_actuator_idx, float dt,
		ActuatorVector &actuator_sp)
{
	applyDeployment(_spoilers_setpoint_with_slewrate.update(spoilers_control, dt), false, first_actuator_idx,
			actuator_sp);
}

void ActuatorEffectivenessControlSurfaces::applyLaunchLock(int first_actuator_idx, ActuatorVector &actuator_sp)
{
	for (int i = 0; i < _count && first_actuator_idx + i < NUM_ACTUATORS; i++) {
		// Bit i stands for surface i, not for an actuator index: mask 5 with first_actuator_idx 4
		// selects actuators 4 and 6. NaN replaces the setpoint and survives any later addition.
		if (_param_ca_cs_laun_lk & (1 << i)) {
			actuator_sp(first_actuator_idx + i) = NAN;
		}
	}
}
