#pragma once
// send_event: hosts the optional status tasks (status display, RC-loss alarm) on one work item.

#include "rc_loss_alarm.h"
#include "status_display.h"

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_command.h>

namespace events
{

class SendEvent : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static constexpr uint32_t kIntervalUs = 33333;
	static constexpr uint32_t kFirstRunDelayUs = 10000;

	static Descriptor desc;

	SendEvent();
	~SendEvent() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason);

	kav::WorkItem *module_work_item() override { return this; }

	// 0, or -ENOMEM when an enabled task could not be created.
	int init();

	const status::StatusDisplay *status_display() const { return _status_display; }

private:
	void Run() override;

	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	status::StatusDisplay *_status_display{nullptr};
	rc_loss::RC_Loss_Alarm *_rc_loss_alarm{nullptr};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::EV_TSK_STAT_DIS>) _param_ev_tsk_stat_dis,
		(ParamBool<kav::params::EV_TSK_RC_LOSS>) _param_ev_tsk_rc_loss
	)
};

} // namespace events
