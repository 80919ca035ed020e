#pragma once
// Storage for a static object of the stand-in that is made before every other static object of the
// program (declare it with KAV_EARLY) and never destroyed: tasks and host threads may use it during static
// initialisation and destruction. Reaching it needs no guard, unlike a function-local static.

#define KAV_EARLY __attribute__((init_priority(101)))

namespace kav::host
{

template<typename T>
union Immortal {
	Immortal() : value() {}
	~Immortal() {}
	T value;
};

} // namespace kav::host
