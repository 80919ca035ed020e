// Flight task base: estimator resets reach their handlers in order, a stale estimate invalidates the
// state, the time step is capped, the default takeoff test and the re-activation.

#include "../../flight_mode_manager_test_fixture.hpp"

using namespace fmm_test;

namespace
{

// Logs the handler calls in order of arrival and opens protected state to the tests. The overrides
// replace empty base handlers, so recording does not change the behaviour under test.
class RecordingTask : public FlightTask
{
public:
	std::string calls;
	float dist_to_bottom_in_update{0.f};
	trajectory_setpoint_s handed{};

	bool activate(const trajectory_setpoint_s &last_setpoint) override
	{
		handed = last_setpoint;
		return FlightTask::activate(last_setpoint);
	}

	// The distance is copied right after the base update, because the next updateInitialize
	// evaluates it again from the message and would hide a value cleared for one cycle only.
	bool update() override
	{
		const bool ret = FlightTask::update();
		dist_to_bottom_in_update = _dist_to_bottom;
		return ret;
	}

	float deltatime() const { return _deltatime; }
	matrix::Vector3f position() const { return _position; }
	float distToGround() const { return _dist_to_ground; }
	void setSetpoints(float z, float vz)
	{
		_position_setpoint(2) = z;
		_velocity_setpoint(2) = vz;
	}
	bool checkTakeoff() { return _checkTakeoff(); }

protected:
	void _ekfResetHandlerPositionXY(const matrix::Vector2f &) override { calls += "xy "; }
	void _ekfResetHandlerVelocityXY(const matrix::Vector2f &) override { calls += "vxy "; }
	void _ekfResetHandlerPositionZ(float) override { calls += "z "; }
	void _ekfResetHandlerHagl(float) override { calls += "hagl "; }
	void _ekfResetHandlerVelocityZ(float) override { calls += "vz "; }
	void _ekfResetHandlerHeading(float) override { calls += "heading "; }
};

} // namespace

class FlightTaskBaseTest : public FlightModeManagerTest
{
protected:
	// Stamps a copy with the present time, so the age of the estimate counts from this call and
	// the caller can go on changing and republishing its own message.
	void publish(const vehicle_local_position_s &lpos)
	{
		vehicle_local_position_s copy = lpos;
		copy.timestamp = hrt_absolute_time();
		_lpos_pub.publish(copy);
	}

	// Every reset counter starts at zero here. With z down, z = -3 is a height of 3 m,
	// deliberately different from the 2.5 m range so that the tests can tell which source was
	// used.
	vehicle_local_position_s valid()
	{
		vehicle_local_position_s lpos{};
		lpos.z = -3.f;
		lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = lpos.v_z_valid = true;
		lpos.dist_bottom = 2.5f;
		lpos.dist_bottom_valid = true;
		lpos.hagl_min = NAN;
		return lpos;
	}
};

TEST_F(FlightTaskBaseTest, ResetHandlersInOrderAndOnlyAfterActivation)
{
	vehicle_local_position_s lpos = valid();
	lpos.xy_reset_counter = lpos.z_reset_counter = 4; // resets before activation are not seen
	publish(lpos);
	RecordingTask task;
	task.updateInitialize();
	task.activate(FlightTask::empty_trajectory_setpoint);
	task.updateInitialize();
	task.update();
	EXPECT_EQ(task.calls, "");

	// The counters are raised in the reverse of the expected call order, which shows that the
	// order comes from the task and not from the message.
	lpos.heading_reset_counter++;
	lpos.vz_reset_counter++;
	lpos.dist_bottom_reset_counter++;
	lpos.z_reset_counter++;
	lpos.vxy_reset_counter++;
	lpos.xy_reset_counter++;
	publish(lpos);
	task.updateInitialize();
	task.update();
	EXPECT_EQ(task.calls, "xy vxy z hagl vz heading ");
	EXPECT_TRUE(std::isnan(task.dist_to_bottom_in_update)) << "distance to bottom cleared by its reset";

	// No new message is published, so the counters equal the stored ones and the log must not
	// grow.
	task.updateInitialize();
	task.update();
	EXPECT_EQ(task.calls, "xy vxy z hagl vz heading ") << "each reset once";
}

TEST_F(FlightTaskBaseTest, StaleEstimateAndTimeStep)
{
	publish(valid());
	RecordingTask task;
	task.updateInitialize();
	EXPECT_FLOAT_EQ(task.position()(2), -3.f);
	EXPECT_FLOAT_EQ(task.distToGround(), 2.5f);

	// 0.7 s exceeds both the cap on the time step and the permitted age of the estimate, so one
	// pause exercises the two limits.
	kav_usleep(700000);
	task.updateInitialize();
	EXPECT_FLOAT_EQ(task.deltatime(), .5f) << "capped";
	EXPECT_TRUE(std::isnan(task.position()(2))) << "older than 0.5 s";

	// With the range marked invalid, the 2.5 m still in dist_bottom must be ignored and z = -3
	// gives 3 m.
	vehicle_local_position_s no_range = valid();
	no_range.dist_bottom_valid = false;
	publish(no_range);
	// The step counts from the previous updateInitialize, so it is 0.02 s, and the message is only
	// that old and still accepted.
	kav_usleep(20000);
	task.updateInitialize();
	EXPECT_NEAR(task.deltatime(), .02f, 1e-6f);
	EXPECT_FLOAT_EQ(task.distToGround(), 3.f) << "height above the origin";
}

TEST_F(FlightTaskBaseTest, DefaultTakeoffTestAndReactivation)
{
	vehicle_local_position_s lpos = valid();
	lpos.z = 0.f;
	publish(lpos);
	RecordingTask task;
	task.updateInitialize();

	// The vehicle is at z = 0, so a setpoint of -1 asks for 1 m of climb and is enough alone,
	// while -0.1 is not. An upward speed of 0.4 triggers takeoff despite the small height
	// difference; 0.2 without a height setpoint does not.
	struct Case {
		float z_sp, vz_sp;
		bool takeoff;
	} cases[] = {{-1.f, NAN, true}, {-.1f, NAN, false}, {-.1f, -.4f, true}, {NAN, -.2f, false}};

	for (const Case &c : cases) {
		task.setSetpoints(c.z_sp, c.vz_sp);
		EXPECT_EQ(task.checkTakeoff(), c.takeoff) << c.z_sp << " " << c.vz_sp;
	}

	// re-activation hands on the vertical velocity setpoint and nothing else
	task.setSetpoints(-1.f, -.7f);
	// reActivate goes through the virtual activate, which is how the override captures the
	// setpoint handed on.
	task.reActivate();
	EXPECT_TRUE(std::isnan(task.handed.position[2]));
	EXPECT_TRUE(std::isnan(task.handed.velocity[0]));
	EXPECT_FLOAT_EQ(task.handed.velocity[2], -.7f);
}
