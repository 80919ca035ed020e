#pragma once
// The stand-in's processor: the one host thread that runs the image's tasks and interrupts.

// Set on the host thread that runs the image's tasks and interrupts, one at a time as on the processor;
// clear on the stand-in's outside host threads (input readers, a test's helper threads), which may run
// beside them.
extern __thread bool kav_t_sched_thread;

namespace kav::host
{
// kav_on_processor() for the stand-in's own hot paths, inline.
inline bool on_processor()
{
	return kav_t_sched_thread;
}
} // namespace kav::host
