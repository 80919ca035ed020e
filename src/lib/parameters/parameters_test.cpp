// The parameter store: lookup, layers, set and reset rules, notification, hash.

#include <gtest/gtest.h>

#include "dynamic_sparse_layer.h"
#include "param_hooks.h"
#include "param_internal.h"
#include "test_support/param_test_helpers.h"

#include <lib/parameters/param.h>
#include <lib/parameters/parameters_table.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace param_test;

namespace
{

// The store is global to the process, so each test first puts it back to its boot state; otherwise
// values and used marks would leak from one test to the next. start() has to come first because
// reset_store() works on an initialised store.
class ParamStore : public testing::Test
{
protected:
	void SetUp() override
	{
		start();
		reset_store();
	}
};

TEST_F(ParamStore, FindByName)
{
	// The first and last entries test the ends of the search range; the misses sort before the
	// first name, after the last one, and as a prefix of a real name, SYS_AUTOSTAR.
	EXPECT_EQ(param_find_no_notification("ADC_ADS1115_EN"), 0);
	EXPECT_EQ(param_find_no_notification("WV_YRATE_MAX"), 1834);
	EXPECT_EQ(param_find_no_notification("AAA"), PARAM_INVALID);
	EXPECT_EQ(param_find_no_notification("ZZZ"), PARAM_INVALID);
	EXPECT_EQ(param_find_no_notification("SYS_AUTOSTAR"), PARAM_INVALID);
	EXPECT_EQ(param_find_no_notification(""), PARAM_INVALID);

	// Every name is found at its own index.
	for (param_t p = 0; p < kav::param_count; p++) {
		ASSERT_EQ(param_find_no_notification(kav::parameters[p].name), p);
	}

	EXPECT_EQ(param_count(), 1835u);
	// 1835 is one past the last handle, the nearest value that must be refused.
	EXPECT_EQ(param_for_index(1835), PARAM_INVALID);
	EXPECT_EQ(param_type(1835), PARAM_TYPE_UNKNOWN);
	EXPECT_EQ(param_name(PARAM_INVALID), nullptr);
}

TEST_F(ParamStore, FindMarksUsedAndUsedIndicesAgree)
{
	const param_t a = handle("BAT1_V_CHARGED");
	const param_t b = handle("MPC_XY_CRUISE");
	// handle() looks names up without marking them, so the parameter is still unused here.
	EXPECT_FALSE(param_used(a));
	const unsigned before = param_count_used();
	EXPECT_EQ(param_find("BAT1_V_CHARGED"), a);
	param_set_used(b);
	param_set_used(PARAM_INVALID);
	EXPECT_TRUE(param_used(a));
	// One mark comes from param_find and one from param_set_used; the call with PARAM_INVALID must
	// add nothing.
	EXPECT_EQ(param_count_used(), before + 2);

	// Position to handle and handle to position must be inverse for every used entry.
	for (unsigned i = 0; i < param_count_used(); i++) {
		const param_t p = param_for_used_index(i);
		ASSERT_NE(p, PARAM_INVALID);
		EXPECT_EQ(param_get_used_index(p), int(i));
	}

	EXPECT_EQ(param_for_used_index(param_count_used()), PARAM_INVALID);
	EXPECT_EQ(param_get_used_index(handle("WV_YRATE_MAX")), -1);
}

// The fixtures' reset leaves the store as at boot: nothing used or unsaved, positions handed out
// from 0 again.
TEST_F(ParamStore, ResetStoreForgetsTheUsedAndUnsavedMarksAndPositions)
{
	const param_t a = handle("BAT1_V_CHARGED");
	const param_t b = handle("MPC_XY_CRUISE");
	param_find("BAT1_V_CHARGED");
	// The marks are asserted before the reset, so that the checks after it cannot pass merely
	// because nothing was ever set.
	ASSERT_TRUE(param_used(a));
	ASSERT_GE(param_get_used_index(a), 0);
	ASSERT_EQ(set_float("BAT1_V_CHARGED", 4.1f), 0);
	ASSERT_TRUE(param_value_unsaved(a));
	reset_store();
	EXPECT_FALSE(param_value_unsaved(a));
	EXPECT_FALSE(param_used(a));
	EXPECT_EQ(param_count_used(), 0u);
	EXPECT_EQ(param_get_used_index(a), -1);
	// b takes position 0, which shows that the numbering restarts and does not continue after the
	// forgotten entries.
	param_set_used(b);
	EXPECT_EQ(param_get_used_index(b), 0);
	EXPECT_EQ(param_for_used_index(0), b);
	EXPECT_EQ(param_for_used_index(1), PARAM_INVALID);
}

// A parameter that becomes used after the positions were handed out (a calibration writing its
// slot during a list download) goes to the end: no other position moves.
TEST_F(ParamStore, UsedPositionsStayWhenAnotherBecomesUsed)
{
	const param_t early = handle("ADC_ADS1115_EN");   // sorts before everything
	const param_t late = handle("WV_YRATE_MAX");      // sorts after everything
	ASSERT_FALSE(param_used(early));
	param_set_used(late);
	const unsigned count = param_count_used();
	std::vector<param_t> before;

	for (unsigned i = 0; i < count; i++) {
		before.push_back(param_for_used_index(i));
	}

	// This handle is 0, so positions derived from handle order would all move up by one; the loop
	// below proves that they do not.
	param_find("ADC_ADS1115_EN");
	ASSERT_EQ(param_count_used(), count + 1);

	for (unsigned i = 0; i < count; i++) {
		ASSERT_EQ(param_for_used_index(i), before[i]) << i;
		ASSERT_EQ(param_get_used_index(before[i]), int(i));
	}

	EXPECT_EQ(param_get_used_index(early), int(count));
	EXPECT_EQ(param_for_used_index(count), early);
}

TEST_F(ParamStore, VolatileHandles)
{
	EXPECT_TRUE(param_is_volatile(handle("CAL_MAG2_ZCOMP")));
	EXPECT_TRUE(param_is_volatile(handle("COM_FLIGHT_UUID")));
	// Volatility is decided per parameter and not per calibration slot: the ID in the same slot as
	// the volatile ZCOMP is not volatile.
	EXPECT_FALSE(param_is_volatile(handle("CAL_MAG2_ID")));
	EXPECT_FALSE(param_is_volatile(PARAM_INVALID));
}

// A read takes the user value first, then the runtime default, then the compiled one. Here the
// layers hold 9, 7 and 5, and each is added in turn from the bottom.
TEST_F(ParamStore, GetFallsThroughTheLayers)
{
	const param_t p = handle("MPC_XY_CRUISE");
	EXPECT_FLOAT_EQ(get_float("MPC_XY_CRUISE"), 5.f);
	const float rt = 7.f;
	ASSERT_EQ(param_set_default_value(p, &rt), 0);
	EXPECT_FLOAT_EQ(get_float("MPC_XY_CRUISE"), 7.f);
	ASSERT_EQ(set_float("MPC_XY_CRUISE", 9.f), 0);
	EXPECT_FLOAT_EQ(get_float("MPC_XY_CRUISE"), 9.f);
	float v = 0;
	// Both default getters look beneath the user value of 9, which stays set: the first sees the
	// runtime 7, the second the compiled 5.
	ASSERT_EQ(param_get_default_value(p, &v), 0);
	EXPECT_FLOAT_EQ(v, 7.f);
	ASSERT_EQ(param_get_system_default_value(p, &v), 0);
	EXPECT_FLOAT_EQ(v, 5.f);

	// A runtime default equal to the compiled one removes the runtime entry.
	const float compiled = 5.f;
	ASSERT_EQ(param_set_default_value(p, &compiled), 0);
	ASSERT_EQ(param_get_default_value(p, &v), 0);
	EXPECT_FLOAT_EQ(v, 5.f);
	EXPECT_EQ(kav::runtime_defaults.size(), 0);

	EXPECT_EQ(param_get(PARAM_INVALID, &v), -1);
	EXPECT_EQ(param_get(p, nullptr), -1);
}

TEST_F(ParamStore, UnchangedSetCreatesASlotButNoNotification)
{
	const param_t p = handle("SYS_AUTOSTART");
	const int32_t current = get_int("SYS_AUTOSTART");
	const uint32_t n = published();
	// Writing the current value still makes a user entry, but it neither publishes nor marks the
	// parameter unsaved.
	EXPECT_EQ(param_set(p, &current), 0);
	EXPECT_EQ(published(), n);
	EXPECT_FALSE(param_value_unsaved(p));
	EXPECT_EQ(kav::user_config.size(), 1);
	// Being default depends on the value, not on whether a user entry exists: there is one here.
	EXPECT_TRUE(param_value_is_default(p));

	const int32_t other = 4001;
	EXPECT_EQ(param_set(p, &other), 0);
	EXPECT_EQ(published(), n + 1);
	EXPECT_TRUE(param_value_unsaved(p));
	EXPECT_FALSE(param_value_is_default(p));

	// Without notification the value is stored and nothing is published.
	const int32_t third = 4002;
	EXPECT_EQ(param_set_no_notification(p, &third), 0);
	EXPECT_EQ(published(), n + 1);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4002);
}

TEST_F(ParamStore, FloatChangeThresholds)
{
	const param_t p = handle("MC_YAWRATE_P");   // 0.2
	const uint32_t n = published();
	// FLT_EPSILON is 8 float steps near 0.2, so this is a different float 4 steps away, yet it has
	// to count as unchanged.
	const float tiny = 0.2f + 0.5f * FLT_EPSILON;
	EXPECT_EQ(param_set(p, &tiny), 0);
	EXPECT_EQ(published(), n);
	EXPECT_FALSE(param_value_unsaved(p));

	// Four epsilons below is 32 steps away and has to count as a change.
	const float below = 0.2f - 4 * FLT_EPSILON;
	EXPECT_EQ(param_set(p, &below), 0);
	EXPECT_EQ(published(), n + 1);
	EXPECT_FALSE(param_value_is_default(p));
}

TEST_F(ParamStore, NonFiniteValuesAreRefused)
{
	const param_t p = handle("MC_YAWRATE_P");
	const float bad[] = {NAN, INFINITY, -INFINITY};

	for (float v : bad) {
		// The refusal is checked inside the captured call, so a single call yields both the result
		// and its log text.
		const std::string out = capture([&] { EXPECT_EQ(param_set(p, &v), -1); });
		EXPECT_NE(out.find("set invalid value"), std::string::npos);
		EXPECT_EQ(param_set_default_value(p, &v), -1);
	}

	EXPECT_FLOAT_EQ(get_float("MC_YAWRATE_P"), 0.2f);
	// A refused value must not leave an entry behind either.
	EXPECT_EQ(kav::user_config.size(), 0);
}

TEST_F(ParamStore, InvalidArgumentsAreLogged)
{
	int32_t v = 1;
	// PARAM_INVALID is printed as the number 65535. The handles 2000 and 1835 further down are
	// ordinary numbers that lie beyond the last handle, 1834.
	EXPECT_NE(capture([&] { EXPECT_EQ(param_set(PARAM_INVALID, &v), -1); }).find("ERROR [parameters] set invalid param 65535"),
		  std::string::npos);
	EXPECT_NE(capture([&] { EXPECT_EQ(param_set(0, nullptr), -1); }).find("set invalid value"), std::string::npos);
	EXPECT_NE(capture([&] { EXPECT_EQ(param_get(2000, &v), -1); }).find("get: param 2000 invalid"), std::string::npos);
	EXPECT_NE(capture([&] { EXPECT_EQ(param_set_default_value(1835, &v), -1); })
		  .find("set default value invalid param 1835"), std::string::npos);
}

TEST_F(ParamStore, ResetsAndPatterns)
{
	set_int("CAL_MAG0_ID", 5);
	set_float("CAL_MAG3_ZCOMP", 0.5f);
	set_int("CAL_ACC0_ID", 7);
	set_int("SYS_AUTOSTART", 4001);

	// Without a star the pattern must equal a whole name. No parameter is called CAL_MAG, so all
	// four values stay.
	const char *no_star[] = {"CAL_MAG"};
	param_reset_specific(no_star, 1);
	EXPECT_EQ(kav::user_config.size(), 4);

	// With a trailing star it matches by prefix and removes the two CAL_MAG values, but not
	// CAL_ACC0_ID.
	const char *mag[] = {"CAL_MAG*"};
	param_reset_specific(mag, 1);
	EXPECT_EQ(get_int("CAL_MAG0_ID"), 0);
	EXPECT_FLOAT_EQ(get_float("CAL_MAG3_ZCOMP"), 0.f);
	EXPECT_EQ(get_int("CAL_ACC0_ID"), 7);

	const char *keep[] = {"SYS_AUTOSTART"};
	// The inverse selection: every user value goes except those that match the list.
	param_reset_excludes(keep, 1);
	EXPECT_EQ(get_int("CAL_ACC0_ID"), 0);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);

	// The result tells whether there was a value to remove, so the second call returns false.
	EXPECT_TRUE(param_reset(handle("SYS_AUTOSTART")));
	EXPECT_FALSE(param_reset(handle("SYS_AUTOSTART")));
	EXPECT_EQ(kav::user_config.size(), 0);
}

TEST_F(ParamStore, ResetAllAlwaysNotifies)
{
	const uint32_t n = published();
	// Nothing is stored at this point, and the reset must still publish exactly once.
	param_reset_all();
	EXPECT_EQ(published(), n + 1);
}

TEST_F(ParamStore, NotificationCarriesCounts)
{
	const float rt = 3.f;
	param_set_default_value(handle("TRIG_DISTANCE"), &rt);
	set_int("SYS_AUTOSTART", 4001);
	set_int("MAV_0_CONFIG", 102);
	// Read after the setters, so that the step of one below belongs to param_notify_changes alone.
	const uint32_t instance = last_published().instance;
	ASSERT_EQ(param_notify_changes(), 0);
	const parameter_update_s u = last_published();
	EXPECT_EQ(u.instance, instance + 1);
	// The two user values count as changed; the runtime default of TRIG_DISTANCE is counted
	// separately in custom_default.
	EXPECT_EQ(u.changed, 2);
	EXPECT_EQ(u.custom_default, 1);
	EXPECT_EQ(u.active, param_count_used());
	EXPECT_GT(u.find_count, 0u);
}

// Bitwise CRC-32 without inversions, independent of the store's table.
uint32_t crc_bitwise(uint32_t crc, const void *data, size_t len)
{
	const uint8_t *p = static_cast<const uint8_t *>(data);

	for (size_t i = 0; i < len; i++) {
		crc ^= p[i];

		for (int k = 0; k < 8; k++) {
			// 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
			// polynomial is applied without a branch.
			crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
		}
	}

	return crc;
}

TEST_F(ParamStore, HashCoversUsedNonVolatileValues)
{
	uint32_t expected = 0;

	// Walks in handle order because the CRC is chained and depends on order. A parameter that
	// qualifies adds its name without the terminator and then its four value bytes.
	for (param_t p = 0; p < kav::param_count; p++) {
		if (param_used(p) && !param_is_volatile(p)) {
			// Used as four raw bytes: a float parameter puts its bit pattern here, which is what
			// the hash covers.
			int32_t v;
			param_get(p, &v);
			expected = crc_bitwise(expected, param_name(p), strlen(param_name(p)));
			expected = crc_bitwise(expected, &v, 4);
		}
	}

	const uint32_t hash = param_hash_check();
	EXPECT_EQ(hash, expected);

	param_find("CAL_GYRO0_XOFF");   // used but volatile
	set_float("CAL_GYRO0_XOFF", 0.01f);
	set_int("UAVCAN_EC_MAX5", 100);   // not used
	// Neither write may change the hash: one parameter is volatile, the other is not marked used.
	EXPECT_EQ(param_hash_check(), hash);

	param_find("RTL_RETURN_ALT");
	const uint32_t used = param_hash_check();
	// Becoming used is enough to change the hash, since the name and value now take part; the next
	// write shows that the value alone matters too.
	EXPECT_NE(used, hash);
	set_float("RTL_RETURN_ALT", 80.f);
	EXPECT_NE(param_hash_check(), used);
}

TEST_F(ParamStore, CircuitBreakers)
{
	EXPECT_FALSE(circuit_breaker_enabled("CBRK_NOT_THERE", 0));
	// A name with no parameter stays disabled even for a key of -1, so a failed lookup cannot pass
	// for a matching value.
	EXPECT_FALSE(circuit_breaker_enabled("CBRK_NOT_THERE", -1));
	// A breaker is enabled when its stored value equals the key. After the reset both hold their
	// defaults, and only this one matches the key passed.
	EXPECT_TRUE(circuit_breaker_enabled("CBRK_IO_SAFETY", 220270));
	EXPECT_FALSE(circuit_breaker_enabled("CBRK_BUZZER", 730512));
	EXPECT_TRUE(param_used(handle("CBRK_BUZZER")));
	// The value 5 is this parameter's compiled default, so the refusal comes from the type and not
	// from a mismatch.
	EXPECT_FALSE(circuit_breaker_enabled("MPC_XY_CRUISE", 5));   // not an integer parameter
}

TEST_F(ParamStore, StatusLines)
{
	set_int("SYS_AUTOSTART", 4001);
	param_set_default_file("/fs/mtd_params");
	const std::string out = capture([] { param_print_status(); });
	EXPECT_NE(out.find("INFO  [parameters] summary: "), std::string::npos) << out;
	EXPECT_NE(out.find("INFO  [parameters] file: /fs/mtd_params\n"), std::string::npos) << out;
	// 256 bytes are 32 slots of 8 bytes: the size reported is what is allocated, not the one entry
	// in use.
	EXPECT_NE(out.find("storage array: 1/1835 elements (256 bytes total)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("storage array (custom defaults): 0/1835 elements (256 bytes total)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("auto save: on"), std::string::npos) << out;
	EXPECT_NE(out.find("param: find: "), std::string::npos) << out;
	// reset_store() cleared the backup path, so no line may mention one.
	EXPECT_EQ(out.find("backup file"), std::string::npos) << out;
}

TEST(DynamicSparseLayer, GrowsByFourKeepingOrder)
{
	kav::ConstLayer base;
	// Room for 32 entries at first, then 4 more at each growth. The layer is local to the test and
	// needs no ParamStore fixture.
	kav::DynamicSparseLayer layer(&base, 32, 4);
	EXPECT_EQ(layer.capacity(), 32);

	// Stored in descending handle order so that every insert sorts.
	for (int i = 0; i < 32; i++) {
		ASSERT_TRUE(layer.store(param_t(1800 - 10 * i), param_value_u(int32_t(i))));
	}

	EXPECT_EQ(layer.capacity(), 32);
	// The 33rd entry forces one growth, and its handle is lower than all the others, so it also
	// has to go in front of them. byteSize() follows the capacity: 36 * 8 = 288, though only 33
	// slots are filled.
	ASSERT_TRUE(layer.store(5, param_value_u(int32_t(99))));
	EXPECT_EQ(layer.capacity(), 36);
	EXPECT_EQ(layer.size(), 33);
	EXPECT_EQ(layer.byteSize(), 36 * 8);

	// Growing and sorting must keep each value with its handle.
	for (int i = 0; i < 32; i++) {
		EXPECT_EQ(layer.get(param_t(1800 - 10 * i)).i, i);
	}

	EXPECT_EQ(layer.get(5).i, 99);
	EXPECT_EQ(layer.get(6).i, base.get(6).i);   // falls through

	layer.reset(1800);
	EXPECT_FALSE(layer.contains(1800));
	EXPECT_EQ(layer.size(), 32);
	const kav::ParamBitset set = layer.containedAsBitset();
	EXPECT_EQ(set.count(), 32u);
	EXPECT_TRUE(set[5]);
	EXPECT_FALSE(set[1800]);
	EXPECT_EQ(layer.get(1800).i, base.get(1800).i);   // the value went with its slot

	layer.clear();
	EXPECT_EQ(layer.get(5).i, base.get(5).i);
	// A cleared layer must accept new entries, and the old 99 must not come back.
	ASSERT_TRUE(layer.store(5, param_value_u(int32_t(77))));
	EXPECT_EQ(layer.get(5).i, 77);
}

// Writers of distinct handles race for the slots of each growth; none may lose its value.
TEST(DynamicSparseLayer, ConcurrentWritersAndReaders)
{
	struct Case {
		int prealloc;
		int grow;
		int writers;
	};

	// The first case starts with 2 slots and adds 4 at a time; the second starts with 1 and adds
	// 1, so 8 writers meet a growth at almost every new entry.
	for (const Case c : {Case{2, 4, 3}, Case{1, 1, 8}}) {
		kav::ConstLayer base;
		kav::DynamicSparseLayer layer(&base, c.prealloc, c.grow);
		std::atomic<bool> bad{false};
		std::atomic<bool> done{false};

		std::thread reader([&] {
			while (!done.load()) {
				for (param_t p = 0; p < 400; p += 7) {
					// Read once into a local so that both comparisons judge the same value while
					// writers are running.
					const int32_t v = layer.get(p).i;

					// Either not stored yet (compiled default) or the writer's value.
					if (v != base.get(p).i && v != int32_t(p) * 3) {
						bad = true;
					}
				}
			}
		});

		std::vector<std::thread> writers;

		for (int w = 0; w < c.writers; w++) {
			writers.emplace_back([&, w] {
				// Each writer takes every c.writers-th handle from its own start: with 3 writers,
				// number 1 stores 1, 4, 7 and so on. Together they cover 0 to 399 with no handle
				// shared.
				for (param_t p = param_t(w); p < 400; p = param_t(p + c.writers)) {
					if (!layer.store(p, param_value_u(int32_t(p) * 3))) {
						bad = true;
					}
				}
			});
		}

		for (auto &t : writers) {
			t.join();
		}

		// Set only after the writers have finished, so the reader keeps reading during all the
		// stores. It must be joined before the layer it uses goes out of scope.
		done = true;
		reader.join();
		EXPECT_FALSE(bad.load()) << c.writers << " writers";
		// 400 distinct handles must give 400 entries: a lost insert makes the number smaller, a
		// doubled one larger.
		EXPECT_EQ(layer.size(), 400);

		for (param_t p = 0; p < 400; p++) {
			ASSERT_EQ(layer.get(p).i, int32_t(p) * 3);
		}
	}
}

} // namespace
