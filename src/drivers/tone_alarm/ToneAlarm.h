#pragma once
// tone_alarm: plays the tunes requested on tune_control on the buzzer, each note ended from a
// high-resolution timer callout so that its length does not depend on the work queue.

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/tunes/tunes.h>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/tune_control.h>

class ToneAlarm : public ModuleBase, public kav::ScheduledWorkItem
{
public:
	static constexpr uint32_t kTuneControlIntervalUs = 10000;
	static constexpr uint32_t kRetryDelayUs = 100000;

	static Descriptor desc;

	ToneAlarm();
	~ToneAlarm() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason);

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	int Init();

private:
	void Run() override;

	// Hands a request to the player; false when it has to wait for the current tune to end.
	bool apply_control(const tune_control_s &control);
	void play_next_note(hrt_abstime now);
	void stop_playing();

	static void stop_note_callout(void *arg);

	hrt_call _hrt_call{};
	Tunes _tunes{4, Tunes::NoteMode::NORMAL, 4, 120};
	hrt_abstime _next_note_time{0};
	vIDI::SubscriptionCallbackWorkItem _tune_control_sub{this, ORB_ID(tune_control)};
	bool _circuit_break_initialized{false};
	bool _play_tone{false};

	// A request that may not interrupt the current tune waits here (the latest one wins).
	tune_control_s _waiting_control{};
	bool _control_waiting{false};
};
