// send_event: the work item and its command.

#include "send_event.h"

#include <kav_platform_common/log.h>

#include <errno.h>
#include <new>

namespace events
{

ModuleBase::Descriptor SendEvent::desc{SendEvent::task_spawn, SendEvent::custom_command, SendEvent::print_usage};

SendEvent::SendEvent() :
	ModuleParams(nullptr),
	ScheduledWorkItem("send_event", kav::wq_configurations::lp_default)
{
}

SendEvent::~SendEvent()
{
	ScheduleClear();
	delete _status_display;
	delete _rc_loss_alarm;
}

int SendEvent::init()
{
	// the tasks follow the parameters at start only
	if (_param_ev_tsk_stat_dis.get()) {
		_status_display = new (std::nothrow) status::StatusDisplay();

		if (_status_display == nullptr) {
			return -ENOMEM;
		}
	}

	if (_param_ev_tsk_rc_loss.get()) {
		_rc_loss_alarm = new (std::nothrow) rc_loss::RC_Loss_Alarm();

		if (_rc_loss_alarm == nullptr) {
			return -ENOMEM;
		}
	}

	ScheduleOnInterval(kIntervalUs, kFirstRunDelayUs);
	return 0;
}

int SendEvent::task_spawn(int, char *[])
{
	SendEvent *obj = new (std::nothrow) SendEvent();

	if (obj == nullptr || obj->init() != 0) {
		KAV_ERR("alloc failed");
		delete obj;
		return -1;
	}

	desc.object.store(obj);
	desc.task_id.store(task_id_is_work_queue);
	return 0;
}

int SendEvent::custom_command(int, char *[])
{
	print_usage("unrecognized command");
	return -EINVAL;
}

int SendEvent::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("send_event", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the background task");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

void SendEvent::Run()
{
	if (should_exit()) {
		ScheduleClear();
		exit_and_cleanup(desc);
		return;
	}

	if (_status_display != nullptr) {
		_status_display->process();
	}

	if (_rc_loss_alarm != nullptr) {
		_rc_loss_alarm->process();
	}
}

} // namespace events

extern "C" int send_event_main(int argc, char *argv[])
{
	return ModuleBase::main(events::SendEvent::desc, argc, argv);
}
