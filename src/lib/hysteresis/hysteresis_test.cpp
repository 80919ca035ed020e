// Hysteresis: a change needs its own persistence time per direction; a request for the current state
// cancels it.

#include <gtest/gtest.h>

#include <lib/hysteresis/hysteresis.h>

namespace
{

// One call on the object under test: kind selects set_state_and_update or update, and value is
// ignored for Update.
struct Step {
	enum Kind { Set, Update } kind;
	bool value;          // requested state for Set
	hrt_abstime t;
	bool expected;       // state after the step
};

// All steps of a case run on one object, so each expected state depends on the steps before it.
struct Case {
	const char *name;
	bool initial;
	hrt_abstime from_true;
	hrt_abstime from_false;
	std::vector<Step> steps;
};

// One second in microseconds; 11 * S - 1 is thus the last moment before a deadline at 11 * S.
constexpr hrt_abstime S = 1000000;

TEST(Hysteresis, Table)
{
	// In the first case the request at 10 * S sets the deadline to 11 * S, and the repeat half a
	// second later does not move it. In the zero-time case true is left at once at time 7, but the
	// way back still needs S, counted from time 8.
	const std::vector<Case> cases = {
		{"repeated request keeps its first time", false, 0, S, {
				{Step::Set, true, 10 * S, false},
				{Step::Set, true, 10 * S + S / 2, false},
				{Step::Update, false, 11 * S - 1, false},
				{Step::Set, true, 11 * S, true},
			}
		},
		{"update alone completes the change at the deadline", false, 0, S, {
				{Step::Set, true, 5 * S, false},
				{Step::Update, false, 6 * S, true},
			}
		},
		{"request for the current state cancels", false, 0, S, {
				{Step::Set, true, 10 * S, false},
				{Step::Set, false, 10 * S + S / 2, false},
				{Step::Update, false, 12 * S, false},
				{Step::Set, true, 12 * S, false},   // a new request starts its own timer
				{Step::Update, false, 13 * S - 1, false},
				{Step::Update, false, 13 * S, true},
			}
		},
		{"zero time changes in the same call", true, 0, S, {
				{Step::Set, false, 7, false},
				{Step::Set, true, 8, false},
				{Step::Set, true, 8 + S, true},
			}
		},
		{"each direction has its own time", true, 2 * S, 0, {
				{Step::Set, false, S, true},
				{Step::Update, false, 3 * S - 1, true},
				{Step::Update, false, 3 * S, false},
				{Step::Set, true, 3 * S, true},
			}
		},
		{"change at time 0", false, 0, 0, {
				{Step::Set, true, 0, true},
			}
		},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		systemlib::Hysteresis h(c.initial);
		// Both times default to 0, which would let changes through at once, so they are set before
		// the first step.
		h.set_hysteresis_time_from(true, c.from_true);
		h.set_hysteresis_time_from(false, c.from_false);
		EXPECT_EQ(h.get_state(), c.initial);

		for (size_t i = 0; i < c.steps.size(); ++i) {
			const Step &s = c.steps[i];

			if (s.kind == Step::Set) {
				h.set_state_and_update(s.value, s.t);

			} else {
				h.update(s.t);
			}

			EXPECT_EQ(h.get_state(), s.expected) << "step " << i;
		}
	}
}

} // namespace
