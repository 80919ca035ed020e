// The gimbal manager's parameters.

#include "common.h"

#include <lib/parameters/param.h>

#include <errno.h>

namespace gimbal
{

namespace
{

// T is deduced from the field passed in. An unknown name is caught before param_get is called, and
// value is meant to be used only when the result is true.
template<typename T>
bool read(const char *name, T &value)
{
	const param_t handle = param_find(name);
	return handle != PARAM_INVALID && param_get(handle, &value) == 0;
}

} // namespace

// The && chain stops at the first parameter that fails: fields before it already hold new values,
// those after it keep their old ones. A caller that gets -ENOENT therefore has a partly updated
// struct. The same code covers a missing name and a failed read.
int read_parameters(Parameters &p)
{
	const bool ok = read("MNT_MODE_IN", p.mnt_mode_in) && read("MNT_MODE_OUT", p.mnt_mode_out)
			&& read("MNT_MAV_SYSID", p.mnt_mav_sysid) && read("MNT_MAV_COMPID", p.mnt_mav_compid)
			&& read("MNT_MAN_PITCH", p.mnt_man_pitch) && read("MNT_MAN_ROLL", p.mnt_man_roll)
			&& read("MNT_MAN_YAW", p.mnt_man_yaw) && read("MNT_DO_STAB", p.mnt_do_stab)
			&& read("MNT_MAX_PITCH", p.mnt_max_pitch) && read("MNT_MIN_PITCH", p.mnt_min_pitch)
			&& read("MNT_RANGE_ROLL", p.mnt_range_roll) && read("MNT_RANGE_YAW", p.mnt_range_yaw)
			&& read("MAV_SYS_ID", p.mav_sysid) && read("MAV_COMP_ID", p.mav_compid)
			&& read("MNT_RATE_PITCH", p.mnt_rate_pitch) && read("MNT_RATE_YAW", p.mnt_rate_yaw)
			&& read("MNT_RC_IN_MODE", p.mnt_rc_in_mode) && read("MNT_LND_P_MIN", p.mnt_lnd_p_min)
			&& read("MNT_LND_P_MAX", p.mnt_lnd_p_max) && read("MNT_TAU", p.mnt_tau);
	return ok ? 0 : -ENOENT;
}

} // namespace gimbal
