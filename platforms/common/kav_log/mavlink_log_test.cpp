// Operator texts on mavlink_log: advertised on first use through the caller's handle.

#include <gtest/gtest.h>

#include <kav_platform_common/mavlink_log.h>

#include "output_capture_test.h"

#include <vidi/Subscription.hpp>
#include <vidi/topics/mavlink_log.h>

#include <string>

namespace
{

TEST(MavlinkLog, AdvertisesThroughTheHandleThenPublishes)
{
	vidi_test::start_platform();
	kav_usleep(1000);

	mavlink_vasprintf(_MSG_PRIO_INFO, nullptr, "dropped %d", 1);
	orb_advert_t pub = nullptr;
	const char *no_format = nullptr;
	mavlink_vasprintf(_MSG_PRIO_INFO, &pub, no_format, 1);
	EXPECT_EQ(pub, nullptr);
	EXPECT_NE(orb_exists(ORB_ID(mavlink_log), 0), 0);

	vIDI::Subscription sub{ORB_ID(mavlink_log)};
	mavlink_log_s rec{};

	mavlink_log_critical(&pub, "Arming denied: %s\t", "Resolve system health failures first");
	ASSERT_NE(pub, nullptr);
	ASSERT_TRUE(sub.copy(&rec));
	EXPECT_EQ(rec.severity, 2);
	EXPECT_STREQ(rec.text, "Arming denied: Resolve system health failures first\t");
	EXPECT_GT(rec.timestamp, 0u);

	struct Case {
		int severity;
		const char *text;
	};

	const orb_advert_t first = pub;

	for (const Case &c : {Case{0, "emergency"}, Case{4, "warning"}, Case{6, "info"}}) {
		switch (c.severity) {
		case 0: mavlink_log_emergency(&pub, "%s", c.text); break;

		case 4: mavlink_log_warning(&pub, "%s", c.text); break;

		default: mavlink_log_info(&pub, "%s", c.text); break;
		}

		ASSERT_TRUE(sub.update(&rec));
		EXPECT_EQ(rec.severity, c.severity);
		EXPECT_STREQ(rec.text, c.text);
	}

	EXPECT_EQ(pub, first);

	mavlink_log_info(&pub, "%s", std::string(200, 'q').c_str());
	ASSERT_TRUE(sub.update(&rec));
	EXPECT_EQ(std::string(rec.text), std::string(126, 'q'));
}

} // namespace
