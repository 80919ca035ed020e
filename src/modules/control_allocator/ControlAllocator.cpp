// control_allocator: the allocation cycle, model and method selection, motor failures and status.

#include "ControlAllocator.hpp"

#include <ControlAllocationPseudoInverse.hpp>
#include <ControlAllocationSequentialDesaturation.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessCustom.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessFixedWing.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessHelicopter.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessHelicopterCoaxial.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessMCTilt.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessRotorModel.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessStandardVTOL.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessTailsitterVTOL.hpp>
#include <VehicleActuatorEffectiveness/ActuatorEffectivenessTiltrotorVTOL.hpp>

#include <controller_module.hpp>
#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>

#include <float.h>
#include <stdio.h>
#include <cmath>
#include <new>

ModuleBase::Descriptor ControlAllocator::desc{ControlAllocator::task_spawn, ControlAllocator::custom_command,
		ControlAllocator::print_usage};

// Looks up the parameter handles once, then builds the model, the allocators and the first matrix
// through parameters_updated, so the handles must be filled before that call.
ControlAllocator::ControlAllocator() :
	ModuleParams(nullptr),
	ScheduledWorkItem(MODULE_NAME, kav::wq_configurations::rate_ctrl),
	_loop_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle"))
{
	_control_allocator_status_pub[0].advertise();
	_control_allocator_status_pub[1].advertise();
	_actuator_motors_pub.advertise();
	_actuator_servos_pub.advertise();
	_actuator_servos_trim_pub.advertise();

	for (int i = 0; i < MAX_NUM_MOTORS; i++) {
		char name[20];
		// The index counts from zero: motor 3 reads CA_R3_SLEW.
		snprintf(name, sizeof(name), "CA_R%u_SLEW", i);
		_param_handles.slew_rate_motors[i] = param_find(name);
	}

	for (int i = 0; i < MAX_NUM_SERVOS; i++) {
		char name[20];
		snprintf(name, sizeof(name), "CA_SV%u_SLEW", i);
		_param_handles.slew_rate_servos[i] = param_find(name);
	}

	parameters_updated();
}

ControlAllocator::~ControlAllocator()
{
	// The loop variable is a reference to the pointer, so the reset reaches the array itself.
	for (ControlAllocation *&allocation : _control_allocation) {
		delete allocation;
		allocation = nullptr;
	}

	delete _actuator_effectiveness;
	perf_free(_loop_perf);
}

// New torque setpoints trigger Run through the callback; the delayed schedule starts the cycle
// even if none arrive.
bool ControlAllocator::init()
{
	if (!_vehicle_torque_setpoint_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	ScheduleDelayed(50000);
	return true;
}

void ControlAllocator::request_stop()
{
	ModuleBase::request_stop();
	// Wakes Run at once so that it sees the exit request without waiting for a setpoint or the 50
	// ms schedule.
	ScheduleNow();
}

void ControlAllocator::parameters_updated()
{
	// Cleared first and then set by a single positive limit, so with no limits at all the cycle
	// skips the slew step.
	_has_slew_rate = false;

	for (int i = 0; i < MAX_NUM_MOTORS; i++) {
		param_get(_param_handles.slew_rate_motors[i], &_params.slew_rate_motors[i]);
		_has_slew_rate |= _params.slew_rate_motors[i] > FLT_EPSILON;
	}

	for (int i = 0; i < MAX_NUM_SERVOS; i++) {
		param_get(_param_handles.slew_rate_servos[i], &_params.slew_rate_servos[i]);
		_has_slew_rate |= _params.slew_rate_servos[i] > FLT_EPSILON;
	}

	// The model comes first, because it decides how many matrices there are and which methods it
	// wants. A true result forces new allocators even when the configured method is unchanged.
	update_allocation_method(update_effectiveness_source());

	// The count is zero when an allocator could not be made; there is then nothing to configure.
	if (_num_control_allocation > 0) {
		for (int i = 0; i < _num_control_allocation; i++) {
			_control_allocation[i]->updateParameters();
		}

		update_effectiveness_matrix_if_needed(EffectivenessUpdateReason::CONFIGURATION_UPDATE);
	}
}

// Returns false only when the airframe is unchanged. The new model is created before the old one
// is deleted, so a failed creation leaves the previous model in use.
bool ControlAllocator::update_effectiveness_source()
{
	const EffectivenessSource source = (EffectivenessSource)_param_ca_airframe.get();

	if (source == _effectiveness_source_id) {
		return false;
	}

	ActuatorEffectiveness *model = nullptr;

	switch (source) {
	// No airframe selected is treated as a multirotor.
	case EffectivenessSource::NONE:
	case EffectivenessSource::MULTIROTOR:
		model = new (std::nothrow) ActuatorEffectivenessMultirotor(this);
		break;

	case EffectivenessSource::FIXED_WING:
		model = new (std::nothrow) ActuatorEffectivenessFixedWing(this);
		break;

	case EffectivenessSource::STANDARD_VTOL:
		model = new (std::nothrow) ActuatorEffectivenessStandardVTOL(this);
		break;

	case EffectivenessSource::TILTROTOR_VTOL:
		model = new (std::nothrow) ActuatorEffectivenessTiltrotorVTOL(this);
		break;

	case EffectivenessSource::TAILSITTER_VTOL:
		model = new (std::nothrow) ActuatorEffectivenessTailsitterVTOL(this);
		break;

	case EffectivenessSource::MOTORS_6DOF:
		model = new (std::nothrow) ActuatorEffectivenessUUV(this);
		break;

	case EffectivenessSource::MULTIROTOR_WITH_TILT:
		model = new (std::nothrow) ActuatorEffectivenessMCTilt(this);
		break;

	case EffectivenessSource::CUSTOM:
		model = new (std::nothrow) ActuatorEffectivenessCustom(this);
		break;

	case EffectivenessSource::SPACECRAFT_2D:
		model = new (std::nothrow) ActuatorEffectivenessSpacecraft(this);
		break;

	case EffectivenessSource::HELICOPTER_TAIL_ESC:
		model = new (std::nothrow) ActuatorEffectivenessHelicopter(this, ActuatorType::MOTORS);
		break;

	case EffectivenessSource::HELICOPTER_TAIL_SERVO:
		model = new (std::nothrow) ActuatorEffectivenessHelicopter(this, ActuatorType::SERVOS);
		break;

	case EffectivenessSource::HELICOPTER_COAXIAL:
		model = new (std::nothrow) ActuatorEffectivenessHelicopterCoaxial(this);
		break;

	default:
		// Rovers have no model in this image.
		KAV_ERR("Unknown airframe");
		break;
	}

	if (model == nullptr) {
		KAV_ERR("Actuator effectiveness init failed");
		// Puts the parameter back to the model in use, so that the next call does not see a change
		// and try the same airframe again.
		_param_ca_airframe.set((int32_t)_effectiveness_source_id);
		return true;
	}

	delete _actuator_effectiveness;
	_actuator_effectiveness = model;
	_effectiveness_source_id = source;
	return true;
}

// Replaces the allocators when the configured method changes or the caller forces it. The last
// actuator setpoints are saved from the old instances and handed to the new ones, so outputs and
// slew limiting continue from where they were.
void ControlAllocator::update_allocation_method(bool force)
{
	if (_actuator_effectiveness == nullptr) {
		KAV_ERR("_actuator_effectiveness null");
		return;
	}

	const AllocationMethod configured = (AllocationMethod)_param_ca_method.get();

	if (configured == _allocation_method_id && !force) {
		return;
	}

	ActuatorVector actuator_sp[ActuatorEffectiveness::MAX_NUM_MATRICES];

	// Runs over the full array rather than the current count, as the new model may use fewer
	// matrices than the old one.
	for (int i = 0; i < ActuatorEffectiveness::MAX_NUM_MATRICES; i++) {
		if (_control_allocation[i] != nullptr) {
			actuator_sp[i] = _control_allocation[i]->getActuatorSetpoint();
		}

		delete _control_allocation[i];
		_control_allocation[i] = nullptr;
	}

	_num_control_allocation = _actuator_effectiveness->numMatrices();

	if (_num_control_allocation > ActuatorEffectiveness::MAX_NUM_MATRICES) {
		_num_control_allocation = ActuatorEffectiveness::MAX_NUM_MATRICES;
	}

	AllocationMethod desired_methods[ActuatorEffectiveness::MAX_NUM_MATRICES];
	_actuator_effectiveness->getDesiredAllocationMethod(desired_methods);
	bool normalize_rpy[ActuatorEffectiveness::MAX_NUM_MATRICES];
	_actuator_effectiveness->getNormalizeRPY(normalize_rpy);

	for (int i = 0; i < _num_control_allocation; i++) {
		// Auto lets the model choose for each matrix, so two matrices can use different methods. A
		// fixed setting applies to both.
		const AllocationMethod method = configured == AllocationMethod::AUTO ? desired_methods[i] : configured;

		switch (method) {
		case AllocationMethod::PSEUDO_INVERSE:
			_control_allocation[i] = new (std::nothrow) ControlAllocationPseudoInverse();
			break;

		case AllocationMethod::SEQUENTIAL_DESATURATION:
			_control_allocation[i] = new (std::nothrow) ControlAllocationSequentialDesaturation();
			break;

		default:
			KAV_ERR("Unknown allocation method");
			break;
		}

		if (_control_allocation[i] == nullptr) {
			KAV_ERR("alloc failed");
			// One missing allocator disables allocation as a whole, since Run returns early on a
			// zero count. Instances already created stay in the array until the next rebuild or
			// the destructor deletes them.
			_num_control_allocation = 0;
			break;
		}

		_control_allocation[i]->setNormalizeRPY(normalize_rpy[i]);
		_control_allocation[i]->setActuatorSetpoint(actuator_sp[i]);
	}

	// Stores the setting and not the resolved method, otherwise auto would look like a change at
	// the next parameter update.
	_allocation_method_id = configured;
}

// Asks the model for a fresh configuration, derives limits and slew rates per matrix, removes a
// failed motor and weak axes, and hands the result to the allocators. Needs a model and is called
// only while one exists.
void ControlAllocator::update_effectiveness_matrix_if_needed(EffectivenessUpdateReason reason, hrt_abstime now)
{
	// Periodic requests are limited to one rebuild per 100 ms; other reasons pass at once. With
	// the last update at 1000000 us, a call at 1050000 returns and one at 1100000 goes on. The
	// first comparison keeps the unsigned subtraction from wrapping when now is the smaller value.
	if (reason == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE
	    && (now < _last_effectiveness_update || now - _last_effectiveness_update < 100000)) {
		return;
	}

	if (!_actuator_effectiveness->mayUpdateMatrix(reason)) {
		return;
	}

	ActuatorEffectiveness::Configuration config{};

	if (!_actuator_effectiveness->getEffectivenessMatrix(config, reason)) {
		return;
	}

	_last_effectiveness_update = now;

	for (int i = 0; i < NUM_ACTUATORS * 2; i++) {
		_control_allocation_selection_indexes[i] = config.matrix_selection_indexes[i];
	}

	ActuatorVector minimum[ActuatorEffectiveness::MAX_NUM_MATRICES];
	ActuatorVector maximum[ActuatorEffectiveness::MAX_NUM_MATRICES];
	ActuatorVector slew_rate[ActuatorEffectiveness::MAX_NUM_MATRICES];
	// Two counters run side by side: the overall actuator number, which looks up the matrix, and
	// the next free column in each matrix. With selection indexes 0, 0, 0, 0, 1, 1 the fifth
	// actuator is number 4 and lands in matrix 1, column 0.
	int actuator_idx = 0;
	int actuator_idx_matrix[ActuatorEffectiveness::MAX_NUM_MATRICES] {};
	actuator_servos_trim_s trims{};

	for (int type = 0; type < (int)ActuatorType::COUNT; type++) {
		_num_actuators[type] = config.num_actuators[type];

		// Stops before the first actuator of a further type when earlier types have used up the
		// room.
		if (_num_actuators[type] > 0 && actuator_idx >= NUM_ACTUATORS) {
			KAV_ERR("Too many actuators");
			_num_actuators[type] = 0;
		}

		for (int n = 0; n < _num_actuators[type]; n++) {
			const int m = _control_allocation_selection_indexes[actuator_idx];
			const int k = actuator_idx_matrix[m];

			if ((ActuatorType)type == ActuatorType::MOTORS) {
				if (n >= MAX_NUM_MOTORS) {
					KAV_ERR("Too many motors");
					// A zero count drops the whole type from publishing, not just the surplus.
					_num_actuators[type] = 0;
					break;
				}

				// Bit n of the parameter marks motor n as reversible. A value of 5 gives motors 0
				// and 2 a minimum of -1 and leaves motor 1 at 0.
				minimum[m](k) = (_param_r_rev.get() & (1 << n)) ? -1.f : 0.f;
				slew_rate[m](k) = _params.slew_rate_motors[n];

			} else {
				if (n >= MAX_NUM_SERVOS) {
					KAV_ERR("Too many servos");
					_num_actuators[type] = 0;
					break;
				}

				// The message is indexed by servo number, the configuration by matrix and column.
				trims.trim[n] = config.trim[m](k);
				minimum[m](k) = -1.f;
				slew_rate[m](k) = _params.slew_rate_servos[n];
			}

			maximum[m](k) = 1.f;
			actuator_idx_matrix[m]++;
			actuator_idx++;

			if (actuator_idx >= NUM_ACTUATORS && n + 1 < _num_actuators[type]) {
				KAV_ERR("Too many actuators");
				_num_actuators[type] = 0;
				break;
			}
		}
	}

	// Works on the local configuration only. The model fills a new one at the next rebuild, so
	// clearing the bitmask and rebuilding brings the motor back.
	if (_handled_motor_failure_bitmask != 0) {
		int idx_matrix[ActuatorEffectiveness::MAX_NUM_MATRICES] {};
		const int motors = math::min(_num_actuators[(int)ActuatorType::MOTORS], MAX_NUM_MOTORS);

		for (int n = 0; n < motors; n++) {
			const int m = _control_allocation_selection_indexes[n];
			// The column advances for healthy motors too, otherwise the columns after them would
			// be misread.
			const int k = idx_matrix[m]++;

			if (_handled_motor_failure_bitmask & (1 << n)) {
				for (int row = 0; row < NUM_AXES; row++) {
					// The column is zeroed and not removed, so the other actuators keep their
					// column numbers and the selection indexes stay valid.
					config.effectiveness_matrices[m](row, k) = 0.f;
				}
			}
		}
	}

	for (int i = 0; i < _num_control_allocation; i++) {
		_control_allocation[i]->setActuatorMin(minimum[i]);
		_control_allocation[i]->setActuatorMax(maximum[i]);
		_control_allocation[i]->setSlewRateLimit(slew_rate[i]);

		// An axis the actuators hardly act on is not allocated at all.
		ActuatorEffectiveness::EffectivenessMatrix &matrix = config.effectiveness_matrices[i];
		const int n = math::min(config.num_actuators_matrix[i], (int)NUM_ACTUATORS);

		// Runs after the failed motor is zeroed, so an axis that only this motor could drive is
		// dropped as well. A row of 0.04 and -0.03 is cleared, while a row of 0.04 and 0.06 is
		// kept whole, including the small entry.
		for (int row = 0; row < NUM_AXES; row++) {
			bool all_small = true;

			for (int col = 0; col < n; col++) {
				if (fabsf(matrix(row, col)) > 0.05f) {
					all_small = false;
					break;
				}
			}

			if (all_small) {
				for (int col = 0; col < NUM_ACTUATORS; col++) {
					matrix(row, col) = 0.f;
				}
			}
		}

		_control_allocation[i]->setEffectivenessMatrix(matrix, config.trim[i], config.linearization_point[i], n,
				reason == EffectivenessUpdateReason::CONFIGURATION_UPDATE);
	}

	// Sent with a rebuilt matrix and not in every cycle. Slots beyond the configured servos stay
	// zero.
	trims.timestamp = now;
	_actuator_servos_trim_pub.publish(trims);
}

// One allocation cycle, woken by a torque setpoint or by the 50 ms backup. Parameters, flight
// phase and control mode are taken in first, then the ground test is updated, then a new torque
// setpoint is allocated, and finally outputs and status are published.
void ControlAllocator::Run()
{
	if (should_exit()) {
		// Ends the setpoint wake-ups before the module is cleaned up.
		_vehicle_torque_setpoint_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_loop_perf);
	// Renewed on each pass, so the cycle keeps going when torque setpoints stop arriving.
	ScheduleDelayed(50000);

	if (_parameter_update_sub.updated()) {
		// While a motor failure is handled the update stays pending and is applied after the restore.
		if (_handled_motor_failure_bitmask == 0) {
			parameter_update_s param_update;
			_parameter_update_sub.copy(&param_update);
			updateParams();
			parameters_updated();
		}
	}

	if (_num_control_allocation == 0 || _actuator_effectiveness == nullptr) {
		// Closes the measurement opened above, as does the normal end of the cycle.
		perf_end(_loop_perf);
		return;
	}

	vehicle_status_s vehicle_status;

	if (_vehicle_status_sub.update(&vehicle_status)) {
		_is_vtol = vehicle_status.is_vtol;
		ActuatorEffectiveness::FlightPhase phase = vehicle_status.vehicle_type ==
				vehicle_status_s::VEHICLE_TYPE_ROTARY_WING ? ActuatorEffectiveness::FlightPhase::HOVER_FLIGHT
				: ActuatorEffectiveness::FlightPhase::FORWARD_FLIGHT;

		// During a VTOL transition its direction replaces the phase taken from the vehicle type.
		if (vehicle_status.is_vtol && vehicle_status.in_transition_mode) {
			phase = vehicle_status.in_transition_to_fw ? ActuatorEffectiveness::FlightPhase::TRANSITION_HF_TO_FF
				: ActuatorEffectiveness::FlightPhase::TRANSITION_FF_TO_HF;
		}

		_actuator_effectiveness->setFlightPhase(phase);
	}

	vehicle_control_mode_s control_mode;

	if (_vehicle_control_mode_sub.update(&control_mode)) {
		_publish_controls = control_mode.flag_control_allocation_enabled;
	}

	const hrt_abstime now = hrt_absolute_time();
	// Time since the last allocation in seconds, kept between 0.2 ms and 20 ms. A gap of 2500 us
	// gives 0.0025, and a gap of 50 ms gives 0.02, which bounds the slew step after a pause.
	const float dt = math::constrain((now - _last_run) * 1e-6f, 0.0002f, 0.02f);

	// Runs outside the setpoint branch, so commands are answered and tests expire even while no
	// torque setpoint comes in.
	_actuator_group_preflight_check.handleCommand(now, _effectiveness_source_id == EffectivenessSource::TILTROTOR_VTOL);
	_actuator_group_preflight_check.updateState(now);

	vehicle_torque_setpoint_s torque_sp;
	vehicle_thrust_setpoint_s thrust_sp;

	// Only a new torque setpoint starts an allocation. If no new thrust came with it, the last
	// stored thrust is used again.
	if (_vehicle_torque_setpoint_sub.update(&torque_sp)) {
		_torque_sp = matrix::Vector3f(torque_sp.xyz);
		_timestamp_sample = torque_sp.timestamp_sample;

		if (_vehicle_thrust_setpoint_sub.update(&thrust_sp)) {
			_thrust_sp = matrix::Vector3f(thrust_sp.xyz);
		}

		// Set only when an allocation happens, so passes without a torque setpoint do not shorten
		// dt.
		_last_run = now;

		if (_param_ca_failure_mode.get() > 0) {
			check_for_motor_failures();
		}

		update_effectiveness_matrix_if_needed(EffectivenessUpdateReason::NO_EXTERNAL_UPDATE, now);

		matrix::Vector<float, NUM_AXES> c[ActuatorEffectiveness::MAX_NUM_MATRICES];
		// The order matches the matrix rows: torque x, y, z in 0 to 2 and thrust x, y, z in 3 to
		// 5.
		c[0](0) = _torque_sp(0);
		c[0](1) = _torque_sp(1);
		c[0](2) = _torque_sp(2);
		c[0](3) = _thrust_sp(0);
		c[0](4) = _thrust_sp(1);
		c[0](5) = _thrust_sp(2);

		if (_num_control_allocation > 1) {
			vehicle_torque_setpoint_s torque1{};
			vehicle_thrust_setpoint_s thrust1{};
			_vehicle_torque_setpoint1_sub.copy(&torque1);
			_vehicle_thrust_setpoint1_sub.copy(&thrust1);

			for (int a = 0; a < 3; a++) {
				c[1](a) = torque1.xyz[a];
				c[1](a + 3) = thrust1.xyz[a];
			}
		}

		// Must follow the filling of both vectors, otherwise the setpoints would overwrite the
		// test input.
		_actuator_group_preflight_check.applyOverrides(c, _is_vtol, *_actuator_effectiveness);

		// The order of steps matters: the model adjusts the allocated setpoint, stopped motors are
		// handled, then the change per step is limited. Clipping comes last so that the earlier
		// changes are held to the actuator limits.
		for (int i = 0; i < _num_control_allocation; i++) {
			ControlAllocation &allocation = *_control_allocation[i];
			allocation.setControlSetpoint(c[i]);
			allocation.allocate();
			_actuator_effectiveness->allocateAuxilaryControls(dt, i, allocation.getActuatorSetpoint());
			_actuator_effectiveness->updateSetpoint(c[i], i, allocation.getActuatorSetpoint(),
								allocation.getActuatorMin(), allocation.getActuatorMax());

			// The stopped motor bits refer to columns of the first matrix only.
			if (i == 0) {
				handle_stopped_motors(now);
			}

			if (_has_slew_rate) {
				allocation.applySlewRateLimit(dt);
			}

			allocation.clipActuatorSetpoint(allocation.getActuatorSetpoint());
		}

	} else if (_vehicle_thrust_setpoint_sub.update(&thrust_sp)) {
		_thrust_sp = matrix::Vector3f(thrust_sp.xyz);
	}

	// Also runs in passes without a new allocation and then repeats the last actuator setpoints.
	if (_publish_controls) {
		publish_actuator_controls();
	}

	// At most one status round per 5 ms, however fast the setpoints arrive.
	if (now - _last_status_pub >= 5000) {
		for (int i = 0; i < _num_control_allocation; i++) {
			publish_control_allocator_status(i);
		}

		_last_status_pub = now;
	}

	perf_end(_loop_perf);
}

// Turns the failure detector's report into two separate effects: the stop mask only stops motors,
// while a handled failure also takes the motor out of the effectiveness matrix.
void ControlAllocator::check_for_motor_failures()
{
	failure_detector_status_s status;

	if (!_failure_detector_status_sub.update(&status)) {
		return;
	}

	if (status.motor_stop_mask != _motor_stop_mask) {
		_motor_stop_mask = status.motor_stop_mask;
		KAV_WARN("Stopping motors (%d)", _motor_stop_mask);
	}

	if (status.fd_motor) {
		const uint16_t mask = status.motor_failure_mask;
		// Clearing the lowest set bit leaves zero only for a single motor: 4 & 3 is 0, but 6 & 5
		// is 4.
		const bool one_motor = mask != 0 && (mask & (mask - 1)) == 0;

		// Only the first failure is removed. Further failures change nothing here until the
		// detector clears its motor flag and the bitmask returns to zero.
		if ((FailureMode)_param_ca_failure_mode.get() == FailureMode::REMOVE_FIRST_FAILING_MOTOR && one_motor
		    && mask != _handled_motor_failure_bitmask && _handled_motor_failure_bitmask == 0) {
			_handled_motor_failure_bitmask = mask;
			KAV_WARN("Removing motor from allocation (0x%x)", mask);

			for (int i = 0; i < _num_control_allocation; i++) {
				_control_allocation[i]->setHadActuatorFailure(true);
			}

			// This reason bypasses the 100 ms limit, so the new matrix can be in place for the
			// allocation that follows in the same cycle.
			update_effectiveness_matrix_if_needed(EffectivenessUpdateReason::MOTOR_ACTIVATION_UPDATE);
		}

	} else if (_handled_motor_failure_bitmask != 0) {
		KAV_INFO("Restoring all motors");
		// Must be zero before the rebuild, which would otherwise zero the motor's column again. It
		// also lets Run apply a pending parameter update.
		_handled_motor_failure_bitmask = 0;

		for (int i = 0; i < _num_control_allocation; i++) {
			_control_allocation[i]->setHadActuatorFailure(false);
		}

		update_effectiveness_matrix_if_needed(EffectivenessUpdateReason::MOTOR_ACTIVATION_UPDATE);
	}
}

// Gives a periodic output to a VTOL in forward flight. The remainder of time over period marks the
// place in the cycle: with a period of 10 s, second 23 lies 3 s into it and yields an output only
// if the on time is longer than that. A period of zero turns it off.
float ControlAllocator::get_ice_shedding_output(hrt_abstime now) const
{
	const float period = _param_ice_shedding_period.get();

	if (_actuator_effectiveness->getFlightPhase() != ActuatorEffectiveness::FlightPhase::FORWARD_FLIGHT
	    || !_is_vtol || period <= FLT_EPSILON) {
		return 0.f;
	}

	const float seconds = (float)now * 1e-6f;
	return fmodf(seconds, period) < ICE_SHEDDING_ON_SEC ? ICE_SHEDDING_OUTPUT : 0.f;
}

void ControlAllocator::handle_stopped_motors(hrt_abstime now)
{
	const uint32_t effectiveness_stopped = _actuator_effectiveness->getStoppedMotors();
	// Three sources are merged bit by bit, with bit i for motor i. Model bits 0x1 and a stop mask
	// of 0x4 stop motors 0 and 2.
	const uint32_t stopped = effectiveness_stopped | _handled_motor_failure_bitmask | _motor_stop_mask;
	ActuatorVector &sp = _control_allocation[0]->getActuatorSetpoint();
	const int configured = _control_allocation[0]->numConfiguredActuators();

	for (int i = 0; i < configured; i++) {
		if (stopped & (1u << i)) {
			// Not-a-number marks a stopped motor and is passed on as such when publishing, whereas
			// zero would be an ordinary setpoint.
			sp(i) = NAN;
		}
	}

	const float ice_shedding = get_ice_shedding_output(now);
	const bool model_stopped_also_failed = (effectiveness_stopped & (_handled_motor_failure_bitmask | _motor_stop_mask))
					       != 0;

	if (ice_shedding > FLT_EPSILON && !model_stopped_also_failed) {
		const int motors = math::min(_num_actuators[(int)ActuatorType::MOTORS], MAX_NUM_MOTORS);

		for (int i = 0; i < motors; i++) {
			if (stopped & (1u << i)) {
				sp(i) = ice_shedding;
			}
		}
	}
}

// Puts the per-matrix setpoints back into motor and servo order by walking the selection indexes
// the same way as the matrix update did. The column counters must therefore advance for each
// actuator, whether its value is usable or not.
void ControlAllocator::publish_actuator_controls()
{
	const hrt_abstime now = hrt_absolute_time();
	actuator_motors_s motors{};
	motors.timestamp = now;
	motors.timestamp_sample = _timestamp_sample;
	motors.reversible_flags = (uint16_t)_param_r_rev.get();

	int actuator_idx = 0;
	int actuator_idx_matrix[ActuatorEffectiveness::MAX_NUM_MATRICES] {};
	const int num_motors = math::min(_num_actuators[(int)ActuatorType::MOTORS], MAX_NUM_MOTORS);

	for (int n = 0; n < MAX_NUM_MOTORS; n++) {
		// Slots without a motor stay at this value.
		motors.control[n] = NAN;
	}

	for (int n = 0; n < num_motors; n++, actuator_idx++) {
		const int m = _control_allocation_selection_indexes[actuator_idx];
		const float v = _control_allocation[m] != nullptr ?
				_control_allocation[m]->getActuatorSetpoint()(actuator_idx_matrix[m]) : NAN;
		actuator_idx_matrix[m]++;
		// Infinite values are turned into not-a-number too, so receivers see one form of invalid
		// output.
		motors.control[n] = std::isfinite(v) ? v : NAN;
	}

	_actuator_motors_pub.publish(motors);

	const int num_servos = math::min(_num_actuators[(int)ActuatorType::SERVOS], MAX_NUM_SERVOS);

	// Without servos no servo message is sent, while the motor message goes out regardless.
	if (num_servos > 0) {
		actuator_servos_s servos{};
		servos.timestamp = now;
		servos.timestamp_sample = _timestamp_sample;

		for (int n = 0; n < MAX_NUM_SERVOS; n++) {
			servos.control[n] = NAN;
		}

		// The overall number and the column counters carry on from the motors. With four motors
		// the first servo is actuator 4.
		for (int n = 0; n < num_servos && actuator_idx < NUM_ACTUATORS * 2; n++, actuator_idx++) {
			const int m = _control_allocation_selection_indexes[actuator_idx];
			const float v = _control_allocation[m] != nullptr ?
					_control_allocation[m]->getActuatorSetpoint()(actuator_idx_matrix[m]) : NAN;
			actuator_idx_matrix[m]++;
			servos.control[n] = std::isfinite(v) ? v : NAN;
		}

		_actuator_servos_pub.publish(servos);
	}
}

// Reports what the allocation could not deliver, as the setpoint minus the control achieved by the
// actuators, together with saturation and failure state for one matrix.
void ControlAllocator::publish_control_allocator_status(int matrix_index)
{
	const ControlAllocation &allocation = *_control_allocation[matrix_index];
	control_allocator_status_s status{};
	status.timestamp = hrt_absolute_time();
	status.actuator_group_preflight_check_active = _actuator_group_preflight_check.isActive();

	const matrix::Vector<float, NUM_AXES> unallocated = allocation.getControlSetpoint()
			- allocation.getAllocatedControl();

	for (int a = 0; a < 3; a++) {
		status.unallocated_torque[a] = unallocated(a);
		status.unallocated_thrust[a] = unallocated(a + 3);
	}

	// Comes before the achieved flags are computed, so values the model writes here count in them.
	_actuator_effectiveness->getUnallocatedControl(matrix_index, status);

	const matrix::Vector3f torque(status.unallocated_torque);
	const matrix::Vector3f thrust(status.unallocated_thrust);
	// The squared length limit equals a remainder of 0.001. A leftover of 0.0005 on one axis
	// counts as achieved, 0.002 does not.
	status.torque_setpoint_achieved = torque.norm_squared() < 1e-6f;
	status.thrust_setpoint_achieved = thrust.norm_squared() < 1e-6f;

	const ActuatorVector &sp = allocation.getActuatorSetpoint();
	const ActuatorVector &min = allocation.getActuatorMin();
	const ActuatorVector &max = allocation.getActuatorMax();

	for (int i = 0; i < NUM_ACTUATORS; i++) {
		// A stopped motor holds not-a-number, which fails both comparisons and therefore reads as
		// not saturated.
		if (sp(i) > max(i) - FLT_EPSILON) {
			status.actuator_saturation[i] = control_allocator_status_s::ACTUATOR_SATURATION_UPPER;

		} else if (sp(i) < min(i) + FLT_EPSILON) {
			status.actuator_saturation[i] = control_allocator_status_s::ACTUATOR_SATURATION_LOWER;

		} else {
			status.actuator_saturation[i] = control_allocator_status_s::ACTUATOR_SATURATION_OK;
		}
	}

	status.handled_motor_failure_mask = _handled_motor_failure_bitmask;
	status.motor_stop_mask = _motor_stop_mask;
	_control_allocator_status_pub[matrix_index].publish(status);
}

namespace
{

// The three forms take the same width so that table columns line up: 0.25 prints as 0.25000 and
// 12.3 as 1.2e+01.
void print_cell(float v)
{
	if (fabsf(v) < 1e-9f) {
		KAV_INFO_RAW(" 0       ");

	} else if (fabsf(v) >= 10.f || fabsf(v) < 1e-4f) {
		KAV_INFO_RAW("% .1e ", (double)v);

	} else {
		KAV_INFO_RAW("% 6.5f ", (double)v);
	}
}

void print_limits(const char *label, const ControlAllocation::ActuatorVector &v, int n)
{
	KAV_INFO_RAW("%s\n  |", label);

	for (int i = 0; i < n; i++) {
		print_cell(v(i));
	}

	KAV_INFO_RAW("\n");
}

} // namespace

// Prints the matrix as the allocator holds it, so rows cleared as too weak and a removed motor's
// column show as zeros. The instance must be below the current allocator count.
void ControlAllocator::print_matrix_table(int instance) const
{
	const ControlAllocation &allocation = *_control_allocation[instance];
	const int n = allocation.numConfiguredActuators();
	const ActuatorEffectiveness::EffectivenessMatrix &m = allocation.getEffectivenessMatrix();
	static const char *const kRows[NUM_AXES] {"Mx", "My", "Mz", "Fx", "Fy", "Fz"};

	KAV_INFO_RAW("  Effectiveness =\n");

	if (n > 1) {
		KAV_INFO_RAW("  ");

		for (int col = 0; col < n; col++) {
			KAV_INFO_RAW("|%2u      ", col);
		}

		KAV_INFO_RAW("\n");
	}

	for (int row = 0; row < NUM_AXES; row++) {
		KAV_INFO_RAW("%2s|", kRows[row]);

		for (int col = 0; col < n; col++) {
			print_cell(m(row, col));
		}

		KAV_INFO_RAW("\n");
	}

	print_limits("  minimum =", allocation.getActuatorMin(), n);
	print_limits("  maximum =", allocation.getActuatorMax(), n);
	KAV_INFO_RAW("  Configured actuators: %i\n", n);
}

int ControlAllocator::print_status()
{
	KAV_INFO("Running");

	// Shows the configured setting, so auto is printed as such and not as the method the model
	// picked.
	switch (_allocation_method_id) {
	case AllocationMethod::PSEUDO_INVERSE: KAV_INFO("Method: Pseudo-inverse"); break;

	case AllocationMethod::SEQUENTIAL_DESATURATION: KAV_INFO("Method: Sequential desaturation"); break;

	case AllocationMethod::AUTO: KAV_INFO("Method: Auto"); break;

	default: KAV_INFO("Method: None"); break;
	}

	if (_actuator_effectiveness != nullptr) {
		KAV_INFO("Effectiveness Source: %s", _actuator_effectiveness->name());
	}

	for (int i = 0; i < _num_control_allocation; i++) {
		if (_num_control_allocation > 1) {
			KAV_INFO("Instance: %i", i);
		}

		print_matrix_table(i);
	}

	if (_handled_motor_failure_bitmask != 0) {
		// The bitmask is shown as a count and in hex: 0x4 is one motor, number 2.
		KAV_INFO("Failed motors: %i (0x%x)", __builtin_popcount(_handled_motor_failure_bitmask),
			 _handled_motor_failure_bitmask);
	}

	perf_print_counter(_loop_perf);
	return 0;
}

int ControlAllocator::task_spawn(int, char *[])
{
	// The constructor runs before start is called, so model and allocators are set up by then.
	return controller_module::start(desc, new (std::nothrow) ControlAllocator());
}

int ControlAllocator::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int ControlAllocator::print_usage(const char *reason)
{
	return controller_module::print_usage(reason, "control_allocator", "controller", false);
}

// C linkage keeps the plain function name, so the entry point can be found without C++ name
// mangling.
extern "C" int control_allocator_main(int argc, char *argv[])
{
	return ModuleBase::main(ControlAllocator::desc, argc, argv);
}
