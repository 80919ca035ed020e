/*
 * Declares the hold mode, which chooses between a fresh reposition and a hold at activation and
 * again in each active cycle.
 */
#pragma once
// Hold mode: holds position and carries out repositions.

#include "mission_block.h"

#include <lib/parameters/module_params.h>

class Loiter : public MissionBlock, public ModuleParams
{
public:
	explicit Loiter(Navigator *navigator);

	void on_inactive() override;
	void on_activation() override;
	void on_active() override;

private:
	void set_loiter_position();
	void reposition();
	bool fresh_reposition() const;
	bool link_loss_hold_required() const;

	// True once the hold for the present link loss has been set.
	bool _loiter_at_last_link_position_executed{false};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::NAV_LTR_LAST_DL>) _param_nav_ltr_last_dl
	)
};
