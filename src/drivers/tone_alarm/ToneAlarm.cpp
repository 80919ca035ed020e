// tone_alarm: tune requests, note timing and the buzzer circuit breaker.

#include "ToneAlarm.h"

#include <kav_arch/tone_alarm.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <new>

ModuleBase::Descriptor ToneAlarm::desc{ToneAlarm::task_spawn, ToneAlarm::custom_command, ToneAlarm::print_usage};

ToneAlarm::ToneAlarm() :
	ScheduledWorkItem("tone_alarm", kav::wq_configurations::hp_default)
{
	_tune_control_sub.set_interval_us(kTuneControlIntervalUs);
}

ToneAlarm::~ToneAlarm()
{
	hrt_cancel(&_hrt_call);
	ToneAlarmInterface::stop_note();
	_tune_control_sub.unregisterCallback();
	ScheduleClear();
}

int ToneAlarm::Init()
{
	ToneAlarmInterface::init();

	if (!_tune_control_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return -1;
	}

	ScheduleNow();
	return 0;
}

int ToneAlarm::task_spawn(int, char *[])
{
	ToneAlarm *obj = new (std::nothrow) ToneAlarm();

	if (obj == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	desc.object.store(obj);
	desc.task_id.store(task_id_is_work_queue);

	if (obj->Init() != 0) {
		delete obj;
		desc.object.store(nullptr);
		desc.task_id.store(-1);
		return -1;
	}

	return 0;
}

int ToneAlarm::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int ToneAlarm::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("tone_alarm", "driver");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the buzzer driver");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

int ToneAlarm::print_status()
{
	KAV_INFO("playing: %s, tune %d", _play_tone ? "yes" : "no", _tunes.get_current_tune_id());
	return 0;
}

void ToneAlarm::request_stop()
{
	ModuleBase::request_stop();
	ScheduleNow();
}

void ToneAlarm::stop_note_callout(void *)
{
	ToneAlarmInterface::stop_note();
}

bool ToneAlarm::apply_control(const tune_control_s &control)
{
	switch (_tunes.set_control(control)) {
	case Tunes::ControlResult::WouldInterrupt:
		return false;

	case Tunes::ControlResult::Success:
		if (control.tune_override) {
			ToneAlarmInterface::stop_note();
			_next_note_time = 0;
			hrt_cancel(&_hrt_call);
		}

		_play_tone = true;
		break;

	case Tunes::ControlResult::InvalidTune:
		KAV_WARN("Invalid tune: %d", int(control.tune_id));
		break;

	case Tunes::ControlResult::AlreadyPlaying:
		break;
	}

	return true;
}

void ToneAlarm::stop_playing()
{
	ToneAlarmInterface::stop_note();
	_play_tone = false;
	_next_note_time = 0;
}

void ToneAlarm::play_next_note(hrt_abstime now)
{
	unsigned frequency = 0;
	unsigned duration = 0;
	unsigned silence = 0;

	Tunes::Status status = _play_tone ? _tunes.get_next_note(frequency, duration, silence) : Tunes::Status::Stop;

	// a rest of no length takes no turn of its own
	while (status == Tunes::Status::Continue && frequency == 0 && duration + silence == 0) {
		status = _tunes.get_next_note(frequency, duration, silence);
	}

	if (status != Tunes::Status::Continue) {
		stop_playing();
		return;
	}

	if (frequency > 0) {
		const hrt_abstime start = ToneAlarmInterface::start_note(frequency);

		if (start != 0) {
			hrt_call_at(&_hrt_call, start + duration, stop_note_callout, nullptr);
			_next_note_time = start + duration + silence;
			ScheduleAt(_next_note_time);
		}

	} else {
		_next_note_time = now + duration + silence;
		ToneAlarmInterface::stop_note();
		ScheduleAt(_next_note_time);
	}
}

void ToneAlarm::Run()
{
	if (!_circuit_break_initialized) {
		if (circuit_breaker_enabled("CBRK_BUZZER", CBRK_BUZZER_KEY)) {
			request_stop();
		}

		_circuit_break_initialized = true;
	}

	if (should_exit()) {
		_tune_control_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	tune_control_s control{};

	if (_tune_control_sub.update(&control) && control.timestamp > 0) {
		// a newer request replaces one that is still waiting
		_waiting_control = control;
		_control_waiting = true;
	}

	if (_control_waiting && apply_control(_waiting_control)) {
		_control_waiting = false;
	}

	const hrt_abstime now = hrt_absolute_time();

	if (_next_note_time != 0 && now < _next_note_time) {
		ScheduleAt(_next_note_time);
		return;
	}

	play_next_note(now);

	if (!_play_tone && hrt_called(&_hrt_call)) {
		if (_control_waiting || _tune_control_sub.updated()) {
			ScheduleDelayed(kRetryDelayUs);

		} else if (now - _tune_control_sub.last_update() < kTuneControlIntervalUs) {
			// a request inside the subscription's interval schedules nothing: look again after it
			ScheduleAt(_tune_control_sub.last_update() + kTuneControlIntervalUs);
		}
	}
}

extern "C" int tone_alarm_main(int argc, char *argv[])
{
	return ModuleBase::main(ToneAlarm::desc, argc, argv);
}
