#pragma once
// The buzzer on its own timer (TIM2 channel 1): notes as a square wave that reaches the pin only
// while a note plays.

#include <drivers/drv_hrt.h>

namespace ToneAlarmInterface
{

// Pin as a plain output driven low, timer clock on, channel 1 in toggle mode, counter running.
void init();

// Starts a note of the given frequency (Hz); the time it started.
hrt_abstime start_note(unsigned frequency);

// Silences the buzzer: channel output off, the pin a plain output driven low.
void stop_note();

} // namespace ToneAlarmInterface
