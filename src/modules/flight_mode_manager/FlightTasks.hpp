/*
 * Numbers the flight tasks and works out at compile time how large and how strictly aligned one
 * buffer must be to hold whichever of them runs. LargestOf recurses over a list of types,
 * TaskSizes applies it to the tasks, and TaskUnion turns the result into bytes. A new task needs
 * an index below Count and an entry in TaskSizes, or the buffer may be too small for it.
 */
#pragma once
// The task registry: indices, results of a switch, and the storage one task at a time lives in.

#include "tasks/AltitudeCruise/FlightTaskAltitudeCruise.hpp"
#include "tasks/Auto/FlightTaskAuto.hpp"
#include "tasks/AutoFollowTarget/FlightTaskAutoFollowTarget.hpp"
#include "tasks/Descend/FlightTaskDescend.hpp"
#include "tasks/Failsafe/FlightTaskFailsafe.hpp"
#include "tasks/ManualAcceleration/FlightTaskManualAcceleration.hpp"
#include "tasks/ManualAccelerationSlow/FlightTaskManualAccelerationSlow.hpp"
#include "tasks/ManualAltitude/FlightTaskManualAltitude.hpp"
#include "tasks/ManualAltitudeSmoothVel/FlightTaskManualAltitudeSmoothVel.hpp"
#include "tasks/ManualPosition/FlightTaskManualPosition.hpp"
#include "tasks/Orbit/FlightTaskOrbit.hpp"
#include "tasks/Transition/FlightTaskTransition.hpp"

#include <stddef.h>
#include <stdint.h>

enum class FlightTaskIndex : int {
	None = -1,
	// These values appear as plain numbers in the status output and the error log, where 5 stands
	// for ManualAltitude, so renumbering changes what both report.
	Auto = 0,
	Descend = 1,
	Failsafe = 2,
	ManualAcceleration = 3,
	ManualAccelerationSlow = 4,
	ManualAltitude = 5,
	ManualAltitudeSmoothVel = 6,
	ManualPosition = 7,
	Transition = 8,
	AltitudeCruise = 9,
	AutoFollowTarget = 10,
	Orbit = 11,
	Count = 12
};

enum class FlightTaskError : int {
	NoError = 0,
	InvalidTask = -1,
	ActivationFailed = -2
};

struct flight_task_t {
	FlightTask *task;
	FlightTaskIndex index;
};

// Declared without a body, so an empty type list fails to compile.
template<typename... T>
struct LargestOf;

template<typename T>
struct LargestOf<T> {
	static constexpr size_t size = sizeof(T);
	static constexpr size_t align = alignof(T);
};

// Size and alignment are maximised separately and may come from different types: 100 bytes aligned
// to 4 and 40 bytes aligned to 8 give 100 and 8.
template<typename T, typename... Rest>
struct LargestOf<T, Rest...> {
	static constexpr size_t size = sizeof(T) > LargestOf<Rest...>::size ? sizeof(T) : LargestOf<Rest...>::size;
	static constexpr size_t align = alignof(T) > LargestOf<Rest...>::align ? alignof(T) : LargestOf<Rest...>::align;
};

// Room for the largest task; a switch constructs in place and never allocates.
using TaskSizes = LargestOf<FlightTaskAltitudeCruise, FlightTaskAuto, FlightTaskAutoFollowTarget, FlightTaskDescend, FlightTaskFailsafe, FlightTaskManualAcceleration,
      FlightTaskManualAccelerationSlow, FlightTaskManualAltitude,
      FlightTaskManualAltitudeSmoothVel, FlightTaskManualPosition, FlightTaskOrbit, FlightTaskTransition>;

struct TaskUnion {
	// Plain bytes run no constructor or destructor; a task placed here has to be destroyed
	// explicitly before the next one takes its place.
	alignas(TaskSizes::align) unsigned char storage[TaskSizes::size];
};
