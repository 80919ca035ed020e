// The registry of external modes with its arming checks, driven through the bridge's topics on the virtual
// clock: registration answers, slots kept per name across a restart, replacement and the fall-back to the
// internal mode, unresponsive components, executors in charge, overrides and the mode masks.

#include <gtest/gtest.h>

#include "HealthAndArmingChecks/checks/checks_test_harness.h"
#include "ModeManagement.hpp"
#include "mode_util.h"

#include <bus_reset_test.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/event.h>

#include <algorithm>
#include <memory>
#include <string.h>
#include <vector>

using vs = vehicle_status_s;

namespace
{

// The parts a component asks for, in the order used by the brace lists in the cases: arming check,
// mode, executor, replaced nav state.
struct Registration {
	bool check;
	bool mode;
	bool executor;
	uint8_t replaces;   // 255: none
};

// Plays both neighbours of the manager: the commander, by calling update() and passing on the
// user's intention, and the external components, by publishing requests and arming check replies.
// Parameters outlive restart() and are wiped between cases, which is what lets a case check the
// stored slots.
class ModeManagementTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// the first event advertises the topic, and a reader subscribing later does not count it: send one
		// before any case, so that no case misses its first
		events::send(events::ID("commander_mode_fallback_internal"), {events::LogLevel::Info, events::LogLevelInternal::Info},
			     "");
	}

	void SetUp() override
	{
		param_test::reset_store();
		restart();
		// Empties the readers so that a case starts with no message left from the setup.
		drain();
	}

	void TearDown() override { param_test::reset_store(); }

	// A new commander with the stored parameters, as after a reboot.
	void restart()
	{
		vidi_test::reset_bus();   // a new commander finds no earlier request
		_readers = std::make_unique<Readers>();   // readers from before the reset see nothing new
		// The old manager goes before the checks are replaced, because it holds a reference to
		// them.
		_management.reset();
		_checks = std::make_unique<ExternalChecks>();
		_management = std::make_unique<ModeManagement>(*_checks);
	}

	void drain()
	{
		register_ext_component_reply_s r;

		while (_readers->replies.update(&r)) {}

		arming_check_request_s q;

		while (_readers->requests.update(&q)) {}

		event_s e;

		while (_readers->events.update(&e)) {}
	}

	void cycle(bool armed = false)
	{
		// A fresh request per cycle, as the manager only sets its flags. It stays readable
		// afterwards, so a case can look at what the last cycle asked for.
		_request = {};
		_management->update(armed, _user_intention, _request);
	}

	// Publishes one request, runs one cycle and returns its answer, so a case sees registration as
	// a single call. The id check ties the answer to this request: ids count up from 1, while an
	// untouched reply keeps 0. A case that expects a refusal gets the reply as well, with success
	// false.
	register_ext_component_reply_s registerComponent(const char *name, Registration r, bool armed = false,
			bool activate = false)
	{
		register_ext_component_request_s req{};
		req.request_id = ++_request_id;
		// The struct is zeroed and the last byte is not written, so a long name is cut and still
		// terminated.
		strncpy(req.name, name, sizeof(req.name) - 1);
		req.kav_ros2_api_version = 1;
		req.register_arming_check = r.check;
		req.register_mode = r.mode;
		req.register_mode_executor = r.executor;
		req.enable_replace_internal_mode = r.replaces != 255;
		req.replace_internal_mode = r.replaces;
		req.activate_mode_immediately = activate;
		req.timestamp = hrt_absolute_time();
		_register_pub.publish(req);
		cycle(armed);
		register_ext_component_reply_s reply{};
		reply.request_id = 0;
		EXPECT_TRUE(_readers->replies.update(&reply)) << name;
		EXPECT_EQ(reply.request_id, req.request_id);
		return reply;
	}

	// Runs the commander's cycles for a time, the components in `answering` replying to each request.
	void run(hrt_abstime us, uint32_t answering, bool can_arm_and_run = true)
	{
		// Time passes only in steps of 10 ms at the end of the loop, one manager cycle per step: a
		// run of 1000000 us makes about a hundred cycles. Bit n of answering stands for
		// registration id n, so 0 lets all components fall silent.
		const hrt_abstime end = hrt_absolute_time() + us;

		while (hrt_absolute_time() < end) {
			cycle();
			arming_check_request_s q;

			while (_readers->requests.update(&q)) {
				for (int id = 0; id < ExternalChecks::MAX_NUM_REGISTRATIONS; ++id) {
					// A component answers only if the request lists its id as registered. Both
					// masks must have the bit: with answering 0b101 and a request for 0b011, only
					// id 0 replies.
					if ((answering & (1u << id)) && (q.valid_registrations_mask & (1u << id))) {
						arming_check_reply_s a{};
						a.request_id = q.request_id;
						a.registration_id = uint8_t(id);
						a.can_arm_and_run = can_arm_and_run;
						a.mode_req_local_position = true;
						a.timestamp = hrt_absolute_time();
						_reply_pub.publish(a);
					}
				}
			}

			kav_usleep(10000);
		}
	}

	// Reads the topic until it is empty, so a second call counts only events sent since the first.
	// Calling it and ignoring the result discards earlier events.
	int fallbackEvents()
	{
		int n = 0;
		event_s e;

		while (_readers->events.update(&e)) {
			n += e.id == events::ID("commander_mode_fallback_internal");
		}

		return n;
	}

	std::unique_ptr<ExternalChecks> _checks;
	// Declared after _checks and so destroyed before it, which the reference inside the manager
	// needs.
	std::unique_ptr<ModeManagement> _management;
	ModeManagement::UpdateRequest _request{};
	// Loiter by default, so no external mode is protected from removal unless a case sets this to
	// its nav state.
	uint8_t _user_intention{vs::NAVIGATION_STATE_AUTO_LOITER};
	uint64_t _request_id{0};
	vIDI::Publication<register_ext_component_request_s> _register_pub{ORB_ID(register_ext_component_request)};
	vIDI::Publication<unregister_ext_component_s> _unregister_pub{ORB_ID(unregister_ext_component)};
	vIDI::Publication<arming_check_reply_s> _reply_pub{ORB_ID(arming_check_reply)};
	vIDI::Publication<config_overrides_s> _overrides_pub{ORB_ID(config_overrides_request)};
	vIDI::Publication<vehicle_control_mode_s> _control_pub{ORB_ID(config_control_setpoints)};
	// Grouped so that restart() can replace all subscriptions at once after the bus is reset.
	struct Readers {
		vIDI::Subscription replies{ORB_ID(register_ext_component_reply)};
		vIDI::Subscription requests{ORB_ID(arming_check_request)};
		vIDI::Subscription events{ORB_ID(event)};
	};
	std::unique_ptr<Readers> _readers;
};

} // namespace

// The cases share one manager, so the expected ids build on each other: the accepted rows take
// arming checks 0, 1 and 2, and the first mode starts at nav state 23. Moving a row changes the
// ids expected after it.
TEST_F(ModeManagementTest, RegistrationCombinations)
{
	const struct {
		Registration r;
		bool success;
		int check_id, mode_id, executor_id;
	} cases[] = {
		{{true, false, false, 255}, true, 0, -1, -1},     // an arming check alone
		{{true, true, false, 255}, true, 1, 23, -1},      // a mode with its check
		{{true, true, true, 255}, true, 2, 24, 1},        // a mode with its check and executor
		{{false, true, false, 255}, false, -1, -1, -1},   // a mode needs an arming check
		{{true, false, true, 255}, false, -1, -1, -1},    // an executor needs a mode
		{{false, false, false, 255}, false, -1, -1, -1},
	};
	int i = 0;

	for (const auto &c : cases) {
		char name[16];
		snprintf(name, sizeof(name), "comp%d", i++);
		const register_ext_component_reply_s reply = registerComponent(name, c.r);
		EXPECT_EQ(reply.success, c.success) << name;
		EXPECT_EQ(reply.arming_check_id, c.check_id) << name;
		EXPECT_EQ(reply.mode_id, c.mode_id) << name;
		EXPECT_EQ(reply.mode_executor_id, c.executor_id) << name;
		EXPECT_STREQ(reply.name, name);
		EXPECT_EQ(reply.kav_ros2_api_version, 1);
	}
}

// Slots are tied to names through the COM_MODEn_HASH parameters, which survive restart(). After
// it, slots 0 and 1 are free but still belong to "survey" and "inspect", so "new" goes to slot 2,
// nav state 25, and "survey" still finds 23.
TEST_F(ModeManagementTest, ANameKeepsItsSlotAcrossARestart)
{
	EXPECT_EQ(registerComponent("survey", {true, true, false, 255}).mode_id, 23);
	EXPECT_EQ(registerComponent("inspect", {true, true, false, 255}).mode_id, 24);
	EXPECT_EQ(param_test::get_int("COM_MODE0_HASH"), Modes::nameHash("survey"));

	restart();
	EXPECT_EQ(registerComponent("inspect", {true, true, false, 255}).mode_id, 24) << "the stored slot, not the first";
	EXPECT_EQ(registerComponent("new", {true, true, false, 255}).mode_id, 25) << "an unused slot, survey's kept";
	EXPECT_EQ(registerComponent("survey", {true, true, false, 255}).mode_id, 23);
	// the same name twice: a warning, the next unused slot, its parameter left alone
	EXPECT_EQ(registerComponent("survey", {true, true, false, 255}).mode_id, 26);
	EXPECT_EQ(param_test::get_int("COM_MODE3_HASH"), 0);
}

// Both values are 0x80000000 or more and come back as negative int32_t, hence the cast to uint32_t
// before comparing. Neither hash is 0, so the reserved value plays no part here.
TEST_F(ModeManagementTest, FnvHashOfTheName)
{
	// FNV-1a 32 of "a" is 0xe40c292c, of "" the offset basis
	EXPECT_EQ(uint32_t(Modes::nameHash("a")), 0xe40c292cu);
	EXPECT_EQ(uint32_t(Modes::nameHash("")), 2166136261u);
}

// Follows one replacement through its life: registered, answering and used, silent and bypassed
// while still registered, and finally removed. The first part needs replies, so that the later
// silence is measured on a component that has answered before.
TEST_F(ModeManagementTest, ReplacementFallsBackToTheInternalModeOnceUnresponsive)
{
	const register_ext_component_reply_s a = registerComponent("my posctl", {true, true, false, vs::NAVIGATION_STATE_POSCTL});
	ASSERT_TRUE(a.success);
	EXPECT_FALSE(registerComponent("other posctl", {true, true, false, vs::NAVIGATION_STATE_POSCTL}).success)
			<< "a mode replaced twice";
	EXPECT_EQ(_management->getReplacedModeIfAny(23), vs::NAVIGATION_STATE_POSCTL);

	run(1000000, 1u << a.arming_check_id);
	EXPECT_EQ(_management->getNavStateReplacementIfValid(vs::NAVIGATION_STATE_POSCTL, true), 23);
	EXPECT_EQ(_management->getNavStateReplacementIfValid(vs::NAVIGATION_STATE_ALTCTL, true), vs::NAVIGATION_STATE_ALTCTL);

	uint32_t valid = 0, can_set = 0;
	_management->getModeStatus(valid, can_set);
	// EXTERNAL1-8 are nav states 23 to 30, which gives 0x7F800000. They are all valid, registered
	// or not.
	EXPECT_EQ(valid, 0x7EE5FFu | 0x7F800000u);
	// 0x7EE5FF and 0x7EC5FF differ by 0x2000, bit 13, the termination state that cannot be
	// selected. Bit 23 is added for the registered mode, and the bit of the position mode it
	// replaces is taken out.
	EXPECT_EQ(can_set, (0x7EC5FFu | (1u << 23)) & ~(1u << vs::NAVIGATION_STATE_POSCTL));

	// flown in place of the intended position mode, it is not removed when it falls silent: flagged after
	// 4 missed requests
	_user_intention = 23;
	// Discards the events so far, so that the count below covers only the fall-back.
	fallbackEvents();
	run(3 * ExternalChecks::UPDATE_INTERVAL - 100000, 0);
	EXPECT_EQ(_management->getNavStateReplacementIfValid(vs::NAVIGATION_STATE_POSCTL, true), 23) << "3 misses at most";
	// The two runs add up to five request intervals, one more than the four misses needed, so the
	// result does not depend on where in an interval the silence began.
	run(2 * ExternalChecks::UPDATE_INTERVAL + 100000, 0);
	EXPECT_EQ(_management->getNavStateReplacementIfValid(vs::NAVIGATION_STATE_POSCTL, true), vs::NAVIGATION_STATE_POSCTL);
	EXPECT_EQ(_management->getNavStateReplacementIfValid(vs::NAVIGATION_STATE_POSCTL, true), vs::NAVIGATION_STATE_POSCTL);
	EXPECT_EQ(_management->getNavStateReplacementIfValid(vs::NAVIGATION_STATE_POSCTL, false), vs::NAVIGATION_STATE_POSCTL);
	// Three lookups went to the internal mode, yet one event was sent: unresponsive_reported stays
	// set in the entry, and the last lookup does not ask for a report.
	EXPECT_EQ(fallbackEvents(), 1);

	// the internal mode flown: removed, and the slot is free again
	_user_intention = vs::NAVIGATION_STATE_POSCTL;
	// With the intention moved off 23, this cycle's removeUnresponsiveModes() no longer skips the
	// mode. Its bit goes and the bit of the position mode returns.
	cycle();
	_management->getModeStatus(valid, can_set);
	EXPECT_EQ(can_set, 0x7EC5FFu);
}

// A component that has never replied is given more misses than one that has fallen silent, so the
// limit here is eleven and not four. Setting the intention to the mode matters: otherwise it would
// be removed once flagged, and there would be nothing left to report on.
TEST_F(ModeManagementTest, ANeverAnsweringRegistrationIsFlaggedAfterElevenMisses)
{
	const register_ext_component_reply_s m = registerComponent("mode", {true, true, false, 255});
	_user_intention = uint8_t(m.mode_id);   // kept while intended
	run(10 * ExternalChecks::UPDATE_INTERVAL - 100000, 0);
	EXPECT_FALSE(_checks->isUnresponsive(m.arming_check_id)) << "10 misses at most";
	// Together with the run above this is just under twelve intervals, enough for the eleventh
	// miss wherever the first request fell.
	run(2 * ExternalChecks::UPDATE_INTERVAL, 0);
	EXPECT_TRUE(_checks->isUnresponsive(m.arming_check_id)) << "11 misses";
	// flagged without ever having answered: the mode cannot run and the report says why
	CheckRun r;
	r.run(*_checks);
	EXPECT_NE(r.flags.mode_req_other & (1u << m.mode_id), 0u);
	EXPECT_FALSE(r.report.canArm(uint8_t(m.mode_id)));
	const std::vector<uint32_t> ids = r.ids();
	EXPECT_EQ(std::count(ids.begin(), ids.end(), events::ID("check_external_modes_unresponsive")), 1);
	// flagged, it is left out of the requests
	run(ExternalChecks::UPDATE_INTERVAL, 0);
	EXPECT_EQ(_management->getNavStateReplacementIfValid(vs::NAVIGATION_STATE_POSCTL, false), vs::NAVIGATION_STATE_POSCTL);
}

// removeUnresponsiveModes() walks only the nav states, so it never reaches a check that has no
// mode; its removal has to come from ExternalChecks itself. The freed id shows it: the next
// registration gets the same one.
TEST_F(ModeManagementTest, ACheckWithoutAModeIsRemovedWhenSilent)
{
	const register_ext_component_reply_s c = registerComponent("check", {true, false, false, 255});
	run(1000000, 1u << c.arming_check_id);
	// Registered while the first check still holds its id, so it takes a different one and keeps
	// answering during the silence of the first.
	const register_ext_component_reply_s other = registerComponent("other", {true, false, false, 255});
	run(5 * ExternalChecks::UPDATE_INTERVAL, 1u << other.arming_check_id);
	// removed, not flagged: the id is free and a new registration takes it
	EXPECT_EQ(registerComponent("again", {true, false, false, 255}).arming_check_id, c.arming_check_id);
}

TEST_F(ModeManagementTest, RegistrationsRefusedWhileArmedUnlessAllowed)
{
	const register_ext_component_reply_s refused = registerComponent("armed", {true, true, false, 255}, true);
	EXPECT_FALSE(refused.success);
	EXPECT_EQ(refused.mode_id, -1);

	param_test::set_int("COM_MODE_ARM_CHK", 1);
	// The checks hold their own copy of the parameter, so the new value has to be read in before
	// the next cycle.
	_checks->updateParams();
	EXPECT_TRUE(registerComponent("armed", {true, true, false, 255}, true).success);
}

// Walks the charge through the ways it can change: taken by selecting the executor's mode, kept
// over the executor's own change, masked by a failsafe action, ended by the user, and ended by
// unregistration.
TEST_F(ModeManagementTest, ExecutorInChargeAndUnregistration)
{
	const register_ext_component_reply_s e = registerComponent("exec", {true, true, true, 255}, false, true);
	ASSERT_TRUE(e.success);
	EXPECT_TRUE(_request.change_user_intended_nav_state) << "activated at once";
	EXPECT_EQ(_request.user_intended_nav_state, 23);

	// The update only asks for the change; the case carries it out in the commander's place, and
	// this call is what puts the executor in charge.
	_management->onUserIntendedNavStateChange(ModeChangeSource::User, 23);
	EXPECT_EQ(_management->modeExecutorInCharge(), 1);
	EXPECT_EQ(_management->getNavStateDisplay(vs::NAVIGATION_STATE_AUTO_LOITER), 23);
	_management->onUserIntendedNavStateChange(ModeChangeSource::ModeExecutor, vs::NAVIGATION_STATE_AUTO_LOITER);
	EXPECT_EQ(_management->modeExecutorInCharge(), 1) << "the executor's own change keeps it in charge";
	_management->setFailsafeActionActive(true);
	EXPECT_EQ(_management->modeExecutorInCharge(), 0);
	_management->setFailsafeActionActive(false);
	// The stored nav state passed in is overruled, because the executor is in charge again now
	// that the failsafe action has ended.
	EXPECT_EQ(_management->onDisarm(vs::NAVIGATION_STATE_POSCTL), 23) << "back to the executor's mode";
	_management->onUserIntendedNavStateChange(ModeChangeSource::User, vs::NAVIGATION_STATE_POSCTL);
	EXPECT_EQ(_management->modeExecutorInCharge(), 0);

	// removed by name and ids: the intention goes to hold
	_management->onUserIntendedNavStateChange(ModeChangeSource::User, 23);
	unregister_ext_component_s u{};
	strncpy(u.name, "wrong", sizeof(u.name) - 1);
	u.arming_check_id = -1;
	u.mode_id = 23;
	u.mode_executor_id = 1;
	_unregister_pub.publish(u);
	_user_intention = 23;
	cycle();
	EXPECT_FALSE(_request.change_user_intended_nav_state) << "a name that does not match";
	// strncpy fills the rest of the field with zeros, so nothing of the longer "wrong" remains
	// behind "exec".
	strncpy(u.name, "exec", sizeof(u.name) - 1);
	u.arming_check_id = e.arming_check_id;
	_unregister_pub.publish(u);
	cycle();
	EXPECT_TRUE(_request.change_user_intended_nav_state);
	EXPECT_EQ(_request.user_intended_nav_state, vs::NAVIGATION_STATE_AUTO_LOITER);
	EXPECT_EQ(_management->modeExecutorInCharge(), 0);
	// The slot is empty now, so the nav state comes back unchanged instead of being mapped.
	EXPECT_EQ(_management->getReplacedModeIfAny(23), 23);
}

// The mode and its executor each set different flags, so the result shows which source
// contributed. The mode's flag applies as soon as nav state 23 is served, the executor's flags
// only once it is in charge.
TEST_F(ModeManagementTest, OverridesOfTheModeAndTheExecutorInCharge)
{
	const register_ext_component_reply_s e = registerComponent("exec", {true, true, true, 255});
	config_overrides_s o{};
	o.source_type = config_overrides_s::SOURCE_TYPE_MODE;
	o.source_id = 23;
	o.disable_auto_set_home = true;
	_overrides_pub.publish(o);
	cycle();
	o = {};
	o.source_type = config_overrides_s::SOURCE_TYPE_MODE_EXECUTOR;
	o.source_id = uint8_t(e.mode_executor_id);
	o.defer_failsafes = true;
	o.defer_failsafes_timeout_s = 5;
	o.disable_auto_disarm = true;
	_overrides_pub.publish(o);
	cycle();

	// Kept over all three calls, as the commander would: each call compares with what the previous
	// one published.
	config_overrides_s current{};
	_management->updateActiveConfigOverrides(23, current);
	EXPECT_TRUE(current.disable_auto_set_home);
	EXPECT_FALSE(current.defer_failsafes) << "no executor in charge";
	_management->onUserIntendedNavStateChange(ModeChangeSource::User, 23);
	_management->updateActiveConfigOverrides(23, current);
	EXPECT_TRUE(current.defer_failsafes);
	EXPECT_EQ(current.defer_failsafes_timeout_s, 5);
	EXPECT_TRUE(current.disable_auto_disarm);
	// The executor is still in charge, so only the flag set by the mode itself disappears when an
	// internal nav state is served.
	_management->updateActiveConfigOverrides(vs::NAVIGATION_STATE_POSCTL, current);
	EXPECT_FALSE(current.disable_auto_set_home) << "the mode's own overrides only in that mode";
}

// The first updateControlMode() call records when nav state 23 was entered, and the configuration
// arrives after it, so its age limit is met. Before that arrival the stored timestamp is 0 and the
// default flags are used.
TEST_F(ModeManagementTest, ControlSetpointConfigurationOfAnExternalMode)
{
	registerComponent("mode", {true, true, false, 255});
	vehicle_control_mode_s mode{};
	_management->updateControlMode(23, mode);
	EXPECT_TRUE(mode.flag_control_position_enabled && mode.flag_control_allocation_enabled) << "the default";

	vehicle_control_mode_s config{};
	config.source_id = 23;
	config.flag_control_rates_enabled = true;
	config.flag_control_allocation_enabled = true;
	_control_pub.publish(config);
	cycle();
	EXPECT_TRUE(_request.control_setpoint_update);
	// Cleared so that the position flag set by the earlier default cannot remain; the whole struct
	// is then taken from the configuration, including source_id.
	mode = {};
	_management->updateControlMode(23, mode);
	EXPECT_FALSE(mode.flag_control_position_enabled);
	EXPECT_TRUE(mode.flag_control_rates_enabled);
	EXPECT_EQ(mode.source_id, 23);

	// an internal mode is left as the commander filled it
	mode = {};
	_management->updateControlMode(vs::NAVIGATION_STATE_POSCTL, mode);
	EXPECT_FALSE(mode.flag_control_position_enabled);
	EXPECT_FALSE(_management->currentModeAcceptsOffboardSetpoints(23));
	EXPECT_TRUE(_management->currentModeAcceptsOffboardSetpoints(vs::NAVIGATION_STATE_OFFBOARD));
}

// Ten different names meet eight slots, and each of them asks for an arming check too. The last
// two get an answer with success false rather than none, which registerComponent() checks.
TEST_F(ModeManagementTest, EightModeSlots)
{
	int accepted = 0;

	for (int i = 0; i < 10; ++i) {
		char name[16];
		snprintf(name, sizeof(name), "flood%d", i);
		accepted += registerComponent(name, {true, true, false, 255}).success;
	}

	EXPECT_EQ(accepted, Modes::MAX_NUM);
}

// The replaced position mode must take over the requirements and the verdict of its replacement,
// so both nav states are checked side by side, first with a component that can run and then with
// one that cannot.
TEST_F(ModeManagementTest, RepliesGoIntoTheReport)
{
	const register_ext_component_reply_s m = registerComponent("mode", {true, true, false, vs::NAVIGATION_STATE_POSCTL});
	constexpr uint32_t kMode = 1u << 23, kPosctl = 1u << vs::NAVIGATION_STATE_POSCTL;

	for (bool can_arm_and_run : {true, false}) {
		run(1000000, 1u << m.arming_check_id, can_arm_and_run);
		CheckRun r;
		// Set beforehand to show that it is cleared: the component's replies name only the local
		// position as a requirement.
		r.flags.mode_req_attitude = kPosctl;   // the internal mode's own requirement
		// 24 is EXTERNAL2, which nothing has registered, so the report has to name the intended
		// mode as unavailable in both rounds.
		r.status.nav_state_user_intention = 24;
		r.run(*_checks);
		EXPECT_EQ(r.flags.mode_req_local_position & (kMode | kPosctl), kMode | kPosctl) << can_arm_and_run;
		EXPECT_EQ(r.flags.mode_req_attitude & kPosctl, 0u) << "not required by the external mode";
		// 0x7F000000 covers bits 24 to 30, the external states without a mode. Bit 23 is checked
		// separately, as it depends on the verdict.
		EXPECT_EQ(r.flags.mode_req_other & 0x7F000000u, 0x7F000000u) << "EXTERNAL2-8 unregistered";
		EXPECT_EQ((r.flags.mode_req_other & kMode) != 0, !can_arm_and_run);
		EXPECT_EQ(r.report.canArm(23), can_arm_and_run);
		EXPECT_EQ(r.report.canArm(vs::NAVIGATION_STATE_POSCTL), can_arm_and_run);
		EXPECT_FALSE(r.report.canArm(24));
		const std::vector<uint32_t> ids = r.ids();
		EXPECT_EQ(std::count(ids.begin(), ids.end(), events::ID("check_external_modes_unavailable")), 1)
				<< "the intended mode is not registered";
	}

	// silent: the mode cannot run, reported once for all such modes
	_user_intention = 23;
	run(2 * 1000000, 0);
	CheckRun r;
	r.run(*_checks);
	EXPECT_NE(r.flags.mode_req_other & kMode, 0u);
	const std::vector<uint32_t> ids = r.ids();
	EXPECT_EQ(std::count(ids.begin(), ids.end(), events::ID("check_external_modes_unresponsive")), 1);
}

// Five requests a cycle, more than the bus keeps: each one handled is answered, each slot given is one
// answered, and once those are unregistered every slot is free again.
TEST_F(ModeManagementTest, ARegistrationFloodLosesNoSlot)
{
	// The successful answers are what a component would know, so comparing them with the manager's
	// masks finds a slot taken without an answer.
	std::vector<register_ext_component_reply_s> granted;
	int published = 0;

	for (int c = 0; c < 12; ++c) {
		for (int k = 0; k < 5; ++k, ++published) {
			register_ext_component_request_s req{};
			req.request_id = ++_request_id;
			snprintf(req.name, sizeof(req.name), "flood%d", published);
			req.register_arming_check = true;
			// Every second request asks for a mode and every fourth for an executor as well. A
			// multiple of 4 is also even, so no executor is requested without a mode; odd ones
			// register a check alone.
			req.register_mode = published % 2 == 0;
			req.register_mode_executor = published % 4 == 0;
			req.timestamp = hrt_absolute_time();
			_register_pub.publish(req);
		}

		// The generation counts messages published on the topic. If it advances by more than the
		// number read back, a reply was overwritten before it could be read, and its component
		// would never learn its ids.
		const uint32_t generation = _readers->replies.get_last_generation();
		cycle();
		uint32_t answered = 0;
		register_ext_component_reply_s reply;

		while (_readers->replies.update(&reply)) {
			++answered;

			if (reply.success) {
				granted.push_back(reply);
			}
		}

		EXPECT_EQ(_readers->replies.get_last_generation() - generation, answered) << "a reply lost in cycle " << c;
		EXPECT_GT(answered, 0u);
	}

	uint32_t checks = 0, modes = 0, executors = 0;

	// One bit per id in each mask: a bit that is already set means the same id was handed out
	// twice.
	for (const register_ext_component_reply_s &g : granted) {
		EXPECT_FALSE(checks & (1u << g.arming_check_id)) << "arming check " << int(g.arming_check_id) << " given twice";
		checks |= 1u << g.arming_check_id;

		if (g.mode_id != -1) {
			EXPECT_FALSE(modes & (1u << g.mode_id)) << "mode " << int(g.mode_id) << " given twice";
			modes |= 1u << g.mode_id;
		}

		if (g.mode_executor_id != -1) {
			EXPECT_FALSE(executors & (1u << g.mode_executor_id));
			executors |= 1u << g.mode_executor_id;
		}
	}

	EXPECT_EQ(checks, 0xFFu) << "all eight arming checks given";
	uint32_t valid = 0, can_set = 0;
	_management->getModeStatus(valid, can_set);
	// Reduced to bits 23 to 30, so internal modes do not enter the comparison.
	EXPECT_EQ(can_set & 0x7F800000u, modes) << "the modes answered are the modes registered";

	// one unregistration a cycle (the topic keeps one)
	for (const register_ext_component_reply_s &g : granted) {
		unregister_ext_component_s u{};
		memcpy(u.name, g.name, sizeof(u.name));
		u.arming_check_id = g.arming_check_id;
		// Is -1 for a check registered alone; the manager then removes the arming check and stops
		// there.
		u.mode_id = g.mode_id;
		u.mode_executor_id = g.mode_executor_id;
		_unregister_pub.publish(u);
		cycle();
	}

	modes = 0;

	// Fills the tables once more to prove that nothing was leaked. The names are new, so slots
	// whose stored hash belongs to a flooded mode have to be reassigned. The first five also ask
	// for an executor and must get ids 1 to 5 in order, since addExecutor() takes the lowest free
	// slot.
	for (int i = 0; i < Modes::MAX_NUM; ++i) {
		char name[16];
		snprintf(name, sizeof(name), "after%d", i);
		const register_ext_component_reply_s r = registerComponent(name, {true, true, i < ModeExecutors::MAX_NUM, 255});
		EXPECT_TRUE(r.success) << name;
		EXPECT_EQ(r.mode_executor_id, i < ModeExecutors::MAX_NUM ? ModeExecutors::FIRST_EXECUTOR_ID + i : -1) << name;
		modes |= r.success ? 1u << r.mode_id : 0u;
	}

	EXPECT_EQ(modes, 0x7F800000u);
}

// All eight components answer the same request before the next cycle: every answer counts.
TEST_F(ModeManagementTest, EightAnswersInOneCycleAllCount)
{
	uint32_t ids = 0;

	for (int i = 0; i < ExternalChecks::MAX_NUM_REGISTRATIONS; ++i) {
		char name[16];
		snprintf(name, sizeof(name), "comp%d", i);
		// Even numbers register a mode with their check, odd ones a check alone. The two kinds are
		// treated differently when silent, so both must be present.
		ids |= 1u << registerComponent(name, {true, i % 2 == 0, false, 255}).arming_check_id;
	}

	ASSERT_EQ(ids, 0xFFu);
	run(3000000, ids);

	for (int id = 0; id < ExternalChecks::MAX_NUM_REGISTRATIONS; ++id) {
		EXPECT_FALSE(_checks->isUnresponsive(id)) << id;
	}

	// A silent check without a mode is removed instead of flagged, so the loop above could miss
	// it; a free registration would give it away.
	EXPECT_FALSE(_checks->hasFreeRegistrations()) << "a check without a mode was removed";
}
