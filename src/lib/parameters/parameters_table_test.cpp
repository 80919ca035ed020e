/*
 * Checks the built-in parameter table against pinned facts: its size and order, the type of each
 * entry, the list of volatile handles and a sample of defaults. A parameter's handle is its index
 * in the table, and the type array uses the same index, so find() turns a name into the key for
 * both. The volatile list holds handles rather than flags, so that test searches it. Adding,
 * removing or renaming a parameter can shift the pinned numbers here.
 */
#include <gtest/gtest.h>

#include <lib/parameters/parameters_table.hpp>

#include <cstring>
#include <string>

namespace
{

// Compares every name in turn instead of relying on the sort order, so the other tests still get
// correct handles when the order is broken. An unknown name gives -1, which callers must rule out
// before indexing.
int find(const char *name)
{
	for (int i = 0; i < kav::param_count; i++) {
		if (strcmp(kav::parameters[i].name, name) == 0) {
			return i;
		}
	}

	return -1;
}

TEST(ParametersTable, OrderedByNameWithFixedEnds)
{
	// Asserted, not just expected, because the next lines index entry 1834 directly.
	ASSERT_EQ(kav::param_count, 1835);
	EXPECT_STREQ(kav::parameters[0].name, "ADC_ADS1115_EN");
	EXPECT_STREQ(kav::parameters[1834].name, "WV_YRATE_MAX");
	EXPECT_EQ(static_cast<param_t>(kav::params::ADC_ADS1115_EN), 0);
	EXPECT_EQ(static_cast<param_t>(kav::params::WV_YRATE_MAX), 1834);

	for (int i = 1; i < kav::param_count; i++) {
		// Strictly less, so a duplicate name (strcmp of 0) fails as well as a misplaced one.
		EXPECT_LT(strcmp(kav::parameters[i - 1].name, kav::parameters[i].name), 0) << i;
	}

	for (int i = 0; i < kav::param_count; i++) {
		// strlen leaves out the terminator, so a name may fill all 16 characters, as
		// BAT_AVRG_CURRENT does.
		EXPECT_LE(strlen(kav::parameters[i].name), 16u) << kav::parameters[i].name;
	}
}

TEST(ParametersTable, TypeTotals)
{
	int int32 = 0;
	int floats = 0;

	for (int i = 0; i < kav::param_count; i++) {
		int32 += kav::parameters_type[i] == PARAM_TYPE_INT32;
		floats += kav::parameters_type[i] == PARAM_TYPE_FLOAT;
	}

	// 869 + 966 = 1835, the whole table, so no entry can have a third type.
	EXPECT_EQ(int32, 869);
	EXPECT_EQ(floats, 966);
}

TEST(ParametersTable, VolatileHandles)
{
	ASSERT_EQ(kav::param_volatile_count, 101);
	// Filled by family below: each of the four slots gives 6 + 1 + 3 + 12 = 22 names, the mode
	// hashes 8 and the single names 5, so 4 * 22 + 8 + 5 = 101.
	std::string expected[101];
	int n = 0;

	for (int slot = 0; slot < 4; slot++) {
		const std::string s = std::to_string(slot);

		for (const char *f : {"XOFF", "YOFF", "ZOFF", "XSCALE", "YSCALE", "ZSCALE"}) {
			expected[n++] = "CAL_ACC" + s + "_" + f;
		}

		expected[n++] = "CAL_BARO" + s + "_OFF";

		for (const char *f : {"XOFF", "YOFF", "ZOFF"}) {
			expected[n++] = "CAL_GYRO" + s + "_" + f;
		}

		for (const char *f : {"XOFF", "YOFF", "ZOFF", "XSCALE", "YSCALE", "ZSCALE", "XODIAG", "YODIAG", "ZODIAG",
				      "XCOMP", "YCOMP", "ZCOMP"}) {
			expected[n++] = "CAL_MAG" + s + "_" + f;
		}
	}

	for (int i = 0; i < 8; i++) {
		expected[n++] = "COM_MODE" + std::to_string(i) + "_HASH";
	}

	for (const char *name : {"COM_FLIGHT_UUID", "EKF2_MAG_DECL", "LND_FLIGHT_T_HI", "LND_FLIGHT_T_LO", "SENS_DPRES_OFF"}) {
		expected[n++] = name;
	}

	ASSERT_EQ(n, 101);

	for (int i = 0; i < 101; i++) {
		const int handle = find(expected[i].c_str());
		ASSERT_GE(handle, 0) << expected[i];
		bool listed = false;

		// Finding all 101 distinct names in a list of 101 handles means the list holds nothing
		// else.
		for (int k = 0; k < kav::param_volatile_count; k++) {
			listed |= kav::parameters_volatile[k] == handle;
		}

		EXPECT_TRUE(listed) << expected[i];
	}

	// The handles must rise strictly, which also excludes a handle listed twice.
	for (int k = 1; k < kav::param_volatile_count; k++) {
		EXPECT_LT(kav::parameters_volatile[k - 1], kav::parameters_volatile[k]);
	}
}

struct Expected {
	const char *name;
	param_type_t type;
	// A double holds every int32 exactly, so one field serves both types; the test converts it
	// back according to type.
	double value;
};

// Compiled defaults as the owning modules state them, including slot and channel families.
const Expected kDefaults[] = {
	{"SENS_IMU_MODE", PARAM_TYPE_INT32, 1},
	{"SYS_HAS_MAG", PARAM_TYPE_INT32, 1},
	{"CAL_AIR_TUBELEN", PARAM_TYPE_FLOAT, 0.2},
	{"CAL_AIR_TUBED_MM", PARAM_TYPE_FLOAT, 1.5},
	{"SENS_BOARD_ROT", PARAM_TYPE_INT32, 0},
	{"CAL_ACC2_PRIO", PARAM_TYPE_INT32, -1},
	{"CAL_MAG3_ZSCALE", PARAM_TYPE_FLOAT, 1},
	{"CAL_GYRO1_ROT", PARAM_TYPE_INT32, -1},
	{"CAL_BARO2_OFF", PARAM_TYPE_FLOAT, 0},
	{"BAT1_V_CHARGED", PARAM_TYPE_FLOAT, 4.05},
	{"BAT2_SOURCE", PARAM_TYPE_INT32, -1},
	{"BAT_AVRG_CURRENT", PARAM_TYPE_FLOAT, 15},
	{"RC7_TRIM", PARAM_TYPE_FLOAT, 1500},
	{"RC_PAYLOAD_MIDTH", PARAM_TYPE_FLOAT, 0.25},
	{"SENS_BARO_QNH", PARAM_TYPE_FLOAT, 1013.25},
	{"EKF2_DELAY_MAX", PARAM_TYPE_FLOAT, 200},
	{"EKF2_PREDICT_US", PARAM_TYPE_INT32, 10000},
	{"EKF2_RNG_CTRL", PARAM_TYPE_INT32, 1},
	{"EKF2_ABIAS_INIT", PARAM_TYPE_FLOAT, 0.2},
	{"EKF2_SEL_IMU_RAT", PARAM_TYPE_FLOAT, 7},
	{"IMU_ACCEL_CUTOFF", PARAM_TYPE_FLOAT, 30},
	{"IMU_GYRO_CUTOFF", PARAM_TYPE_FLOAT, 40},
	{"MPC_XY_CRUISE", PARAM_TYPE_FLOAT, 5},
	{"MC_ORBIT_YAW_MOD", PARAM_TYPE_INT32, 0},
	{"MC_YAWRATE_P", PARAM_TYPE_FLOAT, 0.2},
	{"COM_DISARM_LAND", PARAM_TYPE_FLOAT, 2},
	{"COM_ARM_AUTH_ID", PARAM_TYPE_INT32, 10},
	{"CA_ROTOR7_PX", PARAM_TYPE_FLOAT, 0},
	{"CA_ROTOR11_AZ", PARAM_TYPE_FLOAT, -1},
	{"CA_ROTOR3_CT", PARAM_TYPE_FLOAT, 6.5},
	{"CA_ROTOR9_KM", PARAM_TYPE_FLOAT, 0.05},
	{"CA_SP0_ANG2", PARAM_TYPE_FLOAT, 220},
	{"PWM_AUX_TIM1", PARAM_TYPE_INT32, 400},
	{"PWM_MAIN_MIN3", PARAM_TYPE_INT32, 1000},
	{"PWM_AUX_FAIL2", PARAM_TYPE_INT32, -1},
	{"PCA9685_MAX12", PARAM_TYPE_INT32, 1900},
	{"DSHOT_MOT_POL4", PARAM_TYPE_INT32, 14},
	{"LND_FLIGHT_T_HI", PARAM_TYPE_INT32, 0},
	{"RC_RSSI_PWM_MAX", PARAM_TYPE_INT32, 2000},
	{"MNT_MAV_COMPID", PARAM_TYPE_INT32, 154},
	{"ADSB_ICAO_ID", PARAM_TYPE_INT32, 1194684},
	{"UAVCAN_EC_MAX5", PARAM_TYPE_INT32, 8191},
	{"UAVCAN_SV_DIS2", PARAM_TYPE_INT32, 500},
	{"TRIG_DISTANCE", PARAM_TYPE_FLOAT, 25},
	{"INA226_SHUNT", PARAM_TYPE_FLOAT, 0.0005},
	{"RTL_RETURN_ALT", PARAM_TYPE_FLOAT, 60},
	{"HEATER1_TEMP", PARAM_TYPE_FLOAT, 55},
	{"MAV_0_CONFIG", PARAM_TYPE_INT32, 101},
};

TEST(ParametersTable, CompiledDefaults)
{
	for (const Expected &e : kDefaults) {
		const int i = find(e.name);
		ASSERT_GE(i, 0) << e.name;
		EXPECT_EQ(kav::parameters_type[i], e.type) << e.name;

		if (e.type == PARAM_TYPE_INT32) {
			EXPECT_EQ(kav::parameters[i].val.i, static_cast<int32_t>(e.value)) << e.name;

		} else {
			// The comparison is exact, so the literal has to be rounded to float first: 0.2 as a
			// double is not equal to 0.2f.
			EXPECT_EQ(kav::parameters[i].val.f, static_cast<float>(e.value)) << e.name;
		}
	}
}

} // namespace
