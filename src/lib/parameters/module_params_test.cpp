// Cached module parameters: binding, refresh order of the owner tree, commits.

#include <gtest/gtest.h>

#include "param_internal.h"
#include "test_support/param_test_helpers.h"

#include <lib/parameters/module_params.h>

using namespace param_test;

namespace
{

// Counts its refreshes, so the tests can tell how often the tree walk reached it. The override is
// written by hand to make room for the counter.
class Child : public ModuleParams
{
public:
	explicit Child(ModuleParams *parent) : ModuleParams(parent) {}

	float cruise() const { return _cruise.get(); }
	int refreshes{0};

private:
	void updateParamsImpl() override
	{
		_cruise.update();
		refreshes++;
	}

	ParamFloat<kav::params::MPC_XY_CRUISE> _cruise;
};

struct Record {
	float yaw_p{0};
	int32_t autostart{0};
};

class Parent : public ModuleParams
{
public:
	// _record is declared before the two external parameters, so its zero initialisers run first
	// and do not overwrite the values read while _yaw_p and _autostart are bound.
	Parent() : ModuleParams(nullptr), _yaw_p(_record.yaw_p), _autostart(_record.autostart) {}

	Child child{this};
	float seen_child_cruise{0};
	Record _record;

	void updateParams() override
	{
		ModuleParams::updateParams();
		// Taken right after the base walk, so it holds the new value only if the child has been
		// refreshed by then.
		seen_child_cruise = child.cruise();
	}

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::MAV_0_CONFIG>) _mav_config,
		(ParamBool<kav::params::SYS_HAS_MAG>) _has_mag,
		(ParamFloat<kav::params::MC_YAWRATE_P>) _yawrate_p,
		(ParamExtFloat<kav::params::MC_YAWRATE_P>) _yaw_p,
		(ParamExtInt<kav::params::SYS_AUTOSTART>) _autostart
	)

	friend class ModuleParamsTest_CachedValuesFollowRefreshes_Test;
	friend class ModuleParamsTest_Commits_Test;
};

class ModuleParamsTest : public testing::Test
{
protected:
	void SetUp() override
	{
		start();
		reset_store();
	}
};

TEST_F(ModuleParamsTest, CachedValuesFollowRefreshes)
{
	// A value other than 1 shows that the flag tests for non-zero; -1 below does the same for
	// negative numbers.
	set_int("SYS_HAS_MAG", 2);
	Parent parent;
	EXPECT_TRUE(param_used(handle("MAV_0_CONFIG")));
	EXPECT_TRUE(param_used(handle("MPC_XY_CRUISE")));
	EXPECT_TRUE(parent._has_mag.get());
	EXPECT_EQ(parent._mav_config.get(), 101);
	EXPECT_FLOAT_EQ(parent._record.yaw_p, 0.2f);

	set_int("SYS_HAS_MAG", -1);
	set_int("MAV_0_CONFIG", 102);
	// This parameter feeds two members: _yawrate_p with its own cache, and _yaw_p, which writes
	// into _record.
	set_float("MC_YAWRATE_P", 0.35f);
	set_int("SYS_AUTOSTART", 4001);
	set_float("MPC_XY_CRUISE", 6.f);
	EXPECT_EQ(parent._mav_config.get(), 101);   // cached until the refresh
	parent.updateParams();
	EXPECT_TRUE(parent._has_mag.get());
	EXPECT_EQ(parent._mav_config.get(), 102);
	EXPECT_FLOAT_EQ(parent._yawrate_p.get(), 0.35f);
	EXPECT_FLOAT_EQ(parent._record.yaw_p, 0.35f);
	EXPECT_EQ(parent._record.autostart, 4001);
	EXPECT_FLOAT_EQ(parent.seen_child_cruise, 6.f);
	// Construction reads the value without going through updateParamsImpl(), so the count starts
	// at 0.
	EXPECT_EQ(parent.child.refreshes, 1);

	set_int("SYS_HAS_MAG", 0);
	parent.updateParams();
	EXPECT_FALSE(parent._has_mag.get());
}

TEST_F(ModuleParamsTest, DestroyedChildLeavesTheTree)
{
	Parent parent;
	auto *second = new Child(&parent);
	auto *third = new Child(&parent);
	parent.updateParams();
	EXPECT_EQ(second->refreshes, 1);
	// The list is child, second, third, so this unlinks from the middle; deleting third below
	// unlinks the last entry.
	delete second;
	parent.updateParams();
	EXPECT_EQ(third->refreshes, 2);
	EXPECT_EQ(parent.child.refreshes, 2);
	delete third;
	parent.updateParams();
	EXPECT_EQ(parent.child.refreshes, 3);
}

TEST_F(ModuleParamsTest, Commits)
{
	Parent parent;
	// Half an epsilon lies within the tolerance, so nothing reaches the store and the user values
	// stay empty.
	EXPECT_FALSE(parent._yawrate_p.commit_no_notification(0.2f + 0.5f * FLT_EPSILON));
	EXPECT_EQ(kav::user_config.size(), 0);
	EXPECT_TRUE(parent._yawrate_p.commit_no_notification(0.5f));
	EXPECT_FLOAT_EQ(get_float("MC_YAWRATE_P"), 0.5f);
	EXPECT_TRUE(param_value_unsaved(handle("MC_YAWRATE_P")));

	parent._has_mag.set(false);
	EXPECT_TRUE(parent._has_mag.commit());
	EXPECT_EQ(get_int("SYS_HAS_MAG"), 0);
	// set() writes through to _record, and the commit then stores the value from there.
	parent._autostart.set(13000);
	EXPECT_TRUE(parent._autostart.commit());
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 13000);
	EXPECT_EQ(parent._record.autostart, 13000);
}

} // namespace
