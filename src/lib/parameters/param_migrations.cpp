/*
 * Converts a stored element whose name or meaning has changed, before it is imported. The node's
 * name is compared with each old name in turn; a match either edits the node in place, so that it
 * carries the new name or value, or writes the replacement parameters directly through the store.
 * Some branches return at once, the others fall through to the later checks, which then see the
 * node as edited.
 */
#include "param_migrations.h"
#include "param.h"

#include <kav_platform_common/log.h>

#include <float.h>
#include <stdio.h>
#include <string.h>

namespace
{

// An unknown name gives PARAM_INVALID, which param_set rejects with -1, so callers can tell
// whether the target parameter exists. The lookup used here leaves the parameter's used flag
// alone.
int set_int(const char *name, int32_t value)
{
	return param_set(param_find_no_notification(name), &value);
}

int set_float(const char *name, float value)
{
	return param_set(param_find_no_notification(name), &value);
}

void rename(bson_node_s *node, const char *new_name)
{
	snprintf(node->name, sizeof(node->name), "%s", new_name);
}

// The element's number, whichever of the two numeric types it was stored as.
double node_number(const bson_node_s *node)
{
	return node->type == BSON_INT32 ? static_cast<double>(node->i32) : node->d;
}

// Truncates toward zero, saturating at the int32 range (NaN gives 0).
int32_t to_int32(double value)
{
	if (!(value == value)) {
		return 0;
	}

	// Casting an out-of-range double to int32_t is undefined behaviour, so both limits are caught
	// before the cast: 3e9 gives INT32_MAX.
	if (value >= 2147483647.0) {
		return INT32_MAX;
	}

	if (value <= -2147483648.0) {
		return INT32_MIN;
	}

	return static_cast<int32_t>(value);
}

} // namespace

param_modify_on_import_ret param_modify_on_import(bson_node_s *node)
{
	if (strcmp(node->name, "FW_ARSP_MODE") == 0) {
		node->i32 = node->i32 == 0 ? 1 : 0;
		rename(node, "FW_USE_AIRSPD");
		KAV_INFO("copying and inverting %s -> %s", "FW_ARSP_MODE", "FW_USE_AIRSPD");
		return PARAM_MODIFIED;
	}

	if (strcmp(node->name, "CBRK_AIRSPD_CHK") == 0) {
		if (node->i32 == CBRK_AIRSPD_CHK_KEY) {
			node->i32 = 0;
			rename(node, "SYS_HAS_NUM_ASPD");
			KAV_INFO("copying %s -> %s", "CBRK_AIRSPD_CHK", "SYS_HAS_NUM_ASPD");
		}

		return PARAM_MODIFIED;
	}

	if (strcmp(node->name, "SYS_MC_EST_GROUP") == 0 && node->type == BSON_INT32) {
		if (node->i32 == 1) {
			// EKF2_EN becomes 0 only when both sets succeed. If either fails, for example because
			// the parameter does not exist, it becomes 1 as the fallback.
			const bool ok = set_int("LPE_EN", 1) == 0 && set_int("ATT_EN", 1) == 0;
			set_int("EKF2_EN", ok ? 0 : 1);
			return PARAM_MODIFIED;
		}

		if (node->i32 == 2) {
			set_int("LPE_EN", 0);
			set_int("ATT_EN", 0);
			set_int("EKF2_EN", 1);
			return PARAM_MODIFIED;
		}

		if (node->i32 == 3) {
			set_int("LPE_EN", 0);
			const bool ok = set_int("ATT_EN", 1) == 0;
			set_int("EKF2_EN", ok ? 0 : 1);
			return PARAM_MODIFIED;
		}
	}

	if (strcmp(node->name, "ASPD_FALLBACK_GW") == 0) {
		rename(node, "ASPD_FALLBACK");
		KAV_INFO("copying %s -> %s", "ASPD_FALLBACK_GW", "ASPD_FALLBACK");
	}

	if (strcmp(node->name, "SDLOG_MODE") == 0 && node->i32 == -1) {
		node->i32 = 0;
		set_int("SDLOG_BACKEND", 0);
		KAV_INFO("migrating %s -> %s", "SDLOG_MODE", "SDLOG_BACKEND");
	}

	if (strcmp(node->name, "MNT_RANGE_PITCH") == 0) {
		const double range = node_number(node);

		// Zero, negative and NaN ranges write nothing. A range of 90 is split evenly into a
		// maximum of 45 and a minimum of -45.
		if (range > DBL_EPSILON) {
			set_float("MNT_MAX_PITCH", static_cast<float>(range / 2));
			set_float("MNT_MIN_PITCH", static_cast<float>(-range / 2));
			KAV_INFO("migrating %s -> %s, %s", "MNT_RANGE_PITCH", "MNT_MAX_PITCH", "MNT_MIN_PITCH");
		}
	}

	static const char *const gps_offsets[][2] = {
		{"EKF2_GPS_POS_X", "SENS_GPS0_OFFX"},
		{"EKF2_GPS_POS_Y", "SENS_GPS0_OFFY"},
		{"EKF2_GPS_POS_Z", "SENS_GPS0_OFFZ"},
	};

	for (const auto &m : gps_offsets) {
		if (strcmp(node->name, m[0]) == 0) {
			rename(node, m[1]);
			KAV_INFO("migrating %s -> %s", m[0], m[1]);
			return PARAM_MODIFIED;
		}
	}

	if (strcmp(node->name, "EKF2_GPS_DELAY") == 0) {
		// The fraction is dropped, so a stored 110.7 sets both delays to 110.
		const int32_t delay = to_int32(node_number(node));
		set_int("SENS_GPS0_DELAY", delay);
		set_int("SENS_GPS1_DELAY", delay);
		KAV_INFO("migrating %s -> %s, %s", "EKF2_GPS_DELAY", "SENS_GPS0_DELAY", "SENS_GPS1_DELAY");
	}

	if (strcmp(node->name, "MOT_POLE_COUNT") == 0 && node->type == BSON_INT32) {
		for (int i = 1; i <= 12; i++) {
			char name[17];
			snprintf(name, sizeof(name), "DSHOT_MOT_POL%d", i);
			set_int(name, node->i32);
		}

		KAV_INFO("migrating %s -> DSHOT_MOT_POL1-12 (value=%ld)", "MOT_POLE_COUNT", static_cast<long>(node->i32));
		return PARAM_SKIP_IMPORT;
	}

	if (strcmp(node->name, "EKF2_ENGINE_WRM") == 0) {
		set_int("EKF2_POS_LOCK", to_int32(node_number(node)));
		KAV_INFO("migrating %s -> %s", "EKF2_ENGINE_WRM", "EKF2_POS_LOCK");
		return PARAM_SKIP_IMPORT;
	}

	if (node->type == BSON_DOUBLE && strncmp(node->name, "RC", 2) == 0 && strstr(node->name, "_REV") != nullptr) {
		// The sign is taken before i32 is written, so the result holds even if both members share
		// storage. -1.0 becomes -1; zero and positive values become 1.
		const bool negative = node->d < 0;
		node->type = BSON_INT32;
		node->i32 = negative ? -1 : 1;
		KAV_INFO("migrating %s from float to int32", node->name);
		return PARAM_MODIFIED;
	}

	return PARAM_NOT_MODIFIED;
}
