#pragma once
// The returns that use the stored mission: straight into its landing sequence, forward along it to
// the landing, or backwards along it to home.

#include "mission.h"
#include "rtl_time_estimator.h"

#include <vidi/topics/rtl_time_estimate.h>

class RtlBase : public MissionBase
{
public:
	RtlBase(Navigator *navigator, int32_t cache_size);

	virtual rtl_time_estimate_s calc_rtl_time_estimate();
	virtual void setReturnAltMin(bool) {}
	virtual void setRtlAlt(float) {}

	// Remembers the mission's index while the mission mode flies (called every inactive cycle).
	void on_inactive() override;

protected:
	// A hovering VTOL first goes to fixed-wing flight; true when that step was set.
	bool startTransitionToFixedWing();
	bool followsJumps() const override { return false; }
	bool runsFeasibility() const override { return false; }

	int32_t _mission_index_prior_rtl{-1};
};

class RtlDirectMissionLand : public RtlBase
{
public:
	explicit RtlDirectMissionLand(Navigator *navigator) : RtlBase(navigator, 5) {}

	void setReturnAltMin(bool enforce) override { _enforce_rtl_alt = enforce; }
	void setRtlAlt(float alt) override { _rtl_alt = alt; }
	rtl_time_estimate_s calc_rtl_time_estimate() override;

protected:
	void beforeActivation() override;
	void setActiveMissionItems() override;
	int setNextMissionItem() override { return goToNextPositionItem(); }

private:
	bool _needs_climbing{false};
	bool _enforce_rtl_alt{false};
	float _rtl_alt{0.f};
	RtlTimeEstimator _rtl_time_estimator;
};

class RtlMissionFast : public RtlBase
{
public:
	explicit RtlMissionFast(Navigator *navigator) : RtlBase(navigator, 5) {}

protected:
	void beforeActivation() override;
	void setActiveMissionItems() override;
	int setNextMissionItem() override { return goToNextPositionItem(); }
};

class RtlMissionFastReverse : public RtlBase
{
public:
	explicit RtlMissionFastReverse(Navigator *navigator);

	bool isLanding() { return _in_landing_phase && isActive(); }

protected:
	void beforeActivation() override;
	void setActiveMissionItems() override;
	int setNextMissionItem() override { return goToPreviousPositionItem(); }

private:
	void handleReverseLanding();

	bool _in_landing_phase{false};
	param_t _rtl_descend_alt_handle{PARAM_INVALID};
	param_t _rtl_land_delay_handle{PARAM_INVALID};
	param_t _rtl_pld_md_handle{PARAM_INVALID};
};
