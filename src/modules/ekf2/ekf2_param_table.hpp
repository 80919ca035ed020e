/*
 * Names each parameter once in a macro list and expands the lists wherever per-parameter code is
 * needed, so the table's size and its bindings cannot drift apart. The constructor turns each
 * entry into a handle and a raw pointer, marks the parameter as used and then calls update() to
 * read the values. The table holds addresses rather than values, so the filter record and the
 * ModuleValues given to it must outlive it and stay where they are. update() writes straight into
 * those fields, so it should run where the filter is not stepping at the same time.
 */
#pragma once
// The parameters an estimator instance binds: each filter parameter to its field of the filter's
// parameter record, and the few the module holds itself. One table serves reading them all.

#include "EKF/parameters.h"

#include <lib/parameters/param.h>
#include <lib/parameters/parameters_table.hpp>

#include <stdint.h>

// X(parameter, field of estimator::parameters)
#define EKF2_FILTER_PARAMS(X) \
	X(EKF2_PREDICT_US, ekf2_predict_us) \
	X(EKF2_IMU_CTRL, ekf2_imu_ctrl) \
	X(EKF2_VEL_LIM, ekf2_vel_lim) \
	X(EKF2_SENS_EN, ekf2_sens_en) \
	X(EKF2_HGT_REF, ekf2_hgt_ref) \
	X(EKF2_DELAY_MAX, ekf2_delay_max) \
	X(EKF2_GYR_NOISE, ekf2_gyr_noise) \
	X(EKF2_ACC_NOISE, ekf2_acc_noise) \
	X(EKF2_GYR_B_NOISE, ekf2_gyr_b_noise) \
	X(EKF2_ACC_B_NOISE, ekf2_acc_b_noise) \
	X(EKF2_WIND_NSD, ekf2_wind_nsd) \
	X(EKF2_GBIAS_INIT, ekf2_gbias_init) \
	X(EKF2_ABIAS_INIT, ekf2_abias_init) \
	X(EKF2_ANGERR_INIT, ekf2_angerr_init) \
	X(EKF2_BARO_CTRL, ekf2_baro_ctrl) \
	X(EKF2_BARO_DELAY, ekf2_baro_delay) \
	X(EKF2_BARO_NOISE, ekf2_baro_noise) \
	X(EKF2_BARO_GATE, ekf2_baro_gate) \
	X(EKF2_GND_EFF_DZ, ekf2_gnd_eff_dz) \
	X(EKF2_GND_MAX_HGT, ekf2_gnd_max_hgt) \
	X(EKF2_PCOEF_XP, ekf2_pcoef_xp) \
	X(EKF2_PCOEF_XN, ekf2_pcoef_xn) \
	X(EKF2_PCOEF_YP, ekf2_pcoef_yp) \
	X(EKF2_PCOEF_YN, ekf2_pcoef_yn) \
	X(EKF2_PCOEF_Z, ekf2_pcoef_z) \
	X(EKF2_ASPD_MAX, ekf2_aspd_max) \
	X(EKF2_GPS_CTRL, ekf2_gps_ctrl) \
	X(EKF2_GPS_MODE, ekf2_gps_mode) \
	X(EKF2_GPS_V_NOISE, ekf2_gps_v_noise) \
	X(EKF2_GPS_P_NOISE, ekf2_gps_p_noise) \
	X(EKF2_GPS_P_GATE, ekf2_gps_p_gate) \
	X(EKF2_GPS_V_GATE, ekf2_gps_v_gate) \
	X(EKF2_GPS_CHECK, ekf2_gps_check) \
	X(EKF2_REQ_EPH, ekf2_req_eph) \
	X(EKF2_REQ_EPV, ekf2_req_epv) \
	X(EKF2_REQ_SACC, ekf2_req_sacc) \
	X(EKF2_REQ_NSATS, ekf2_req_nsats) \
	X(EKF2_REQ_PDOP, ekf2_req_pdop) \
	X(EKF2_REQ_HDRIFT, ekf2_req_hdrift) \
	X(EKF2_REQ_VDRIFT, ekf2_req_vdrift) \
	X(EKF2_REQ_FIX, ekf2_req_fix) \
	X(EKF2_GSF_TAS, ekf2_gsf_tas) \
	X(EKF2_NOAID_NOISE, ekf2_noaid_noise) \
	X(EKF2_HDG_GATE, ekf2_hdg_gate) \
	X(EKF2_HEAD_NOISE, ekf2_head_noise) \
	X(EKF2_MAG_DELAY, ekf2_mag_delay) \
	X(EKF2_MAG_E_NOISE, ekf2_mag_e_noise) \
	X(EKF2_MAG_B_NOISE, ekf2_mag_b_noise) \
	X(EKF2_MAG_NOISE, ekf2_mag_noise) \
	X(EKF2_MAG_DECL, ekf2_mag_decl) \
	X(EKF2_MAG_GATE, ekf2_mag_gate) \
	X(EKF2_DECL_TYPE, ekf2_decl_type) \
	X(EKF2_MAG_TYPE, ekf2_mag_type) \
	X(EKF2_MAG_ACCLIM, ekf2_mag_acclim) \
	X(EKF2_SYNT_MAG_Z, ekf2_synt_mag_z) \
	X(EKF2_MAG_CHECK, ekf2_mag_check) \
	X(EKF2_MAG_CHK_STR, ekf2_mag_chk_str) \
	X(EKF2_MAG_CHK_INC, ekf2_mag_chk_inc) \
	X(EKF2_ASP_DELAY, ekf2_asp_delay) \
	X(EKF2_TAS_GATE, ekf2_tas_gate) \
	X(EKF2_EAS_NOISE, ekf2_eas_noise) \
	X(EKF2_ARSP_THR, ekf2_arsp_thr) \
	X(EKF2_FUSE_BETA, ekf2_fuse_beta) \
	X(EKF2_BETA_GATE, ekf2_beta_gate) \
	X(EKF2_BETA_NOISE, ekf2_beta_noise) \
	X(EKF2_TERR_NOISE, ekf2_terr_noise) \
	X(EKF2_TERR_GRAD, ekf2_terr_grad) \
	X(EKF2_MIN_RNG, ekf2_min_rng) \
	X(EKF2_RNG_CTRL, ekf2_rng_ctrl) \
	X(EKF2_RNG_DELAY, ekf2_rng_delay) \
	X(EKF2_RNG_NOISE, ekf2_rng_noise) \
	X(EKF2_RNG_GATE, ekf2_rng_gate) \
	X(EKF2_RNG_PITCH, ekf2_rng_pitch) \
	X(EKF2_RNG_SFE, ekf2_rng_sfe) \
	X(EKF2_RNG_A_HMAX, ekf2_rng_a_hmax) \
	X(EKF2_RNG_A_VMAX, ekf2_rng_a_vmax) \
	X(EKF2_RNG_QLTY_T, ekf2_rng_qlty_t) \
	X(EKF2_RNG_K_GATE, ekf2_rng_k_gate) \
	X(EKF2_RNG_FOG, ekf2_rng_fog) \
	X(EKF2_EV_CTRL, ekf2_ev_ctrl) \
	X(EKF2_EV_DELAY, ekf2_ev_delay) \
	X(EKF2_EVV_NOISE, ekf2_evv_noise) \
	X(EKF2_EVP_NOISE, ekf2_evp_noise) \
	X(EKF2_EVA_NOISE, ekf2_eva_noise) \
	X(EKF2_EV_QMIN, ekf2_ev_qmin) \
	X(EKF2_EVV_GATE, ekf2_evv_gate) \
	X(EKF2_EVP_GATE, ekf2_evp_gate) \
	X(EKF2_GRAV_NOISE, ekf2_grav_noise) \
	X(EKF2_OF_CTRL, ekf2_of_ctrl) \
	X(EKF2_OF_GYR_SRC, ekf2_of_gyr_src) \
	X(EKF2_OF_DELAY, ekf2_of_delay) \
	X(EKF2_OF_N_MIN, ekf2_of_n_min) \
	X(EKF2_OF_N_MAX, ekf2_of_n_max) \
	X(EKF2_OF_QMIN, ekf2_of_qmin) \
	X(EKF2_OF_QMIN_GND, ekf2_of_qmin_gnd) \
	X(EKF2_OF_GATE, ekf2_of_gate) \
	X(EKF2_ABL_LIM, ekf2_abl_lim) \
	X(EKF2_ABL_ACCLIM, ekf2_abl_acclim) \
	X(EKF2_ABL_GYRLIM, ekf2_abl_gyrlim) \
	X(EKF2_ABL_TAU, ekf2_abl_tau) \
	X(EKF2_GYR_B_LIM, ekf2_gyr_b_lim) \
	X(EKF2_NOAID_TOUT, ekf2_noaid_tout) \
	X(EKF2_DRAG_CTRL, ekf2_drag_ctrl) \
	X(EKF2_DRAG_NOISE, ekf2_drag_noise) \
	X(EKF2_BCOEF_X, ekf2_bcoef_x) \
	X(EKF2_BCOEF_Y, ekf2_bcoef_y) \
	X(EKF2_MCOEF, ekf2_mcoef) \
	X(EKF2_AVEL_DELAY, ekf2_avel_delay) \
	X(EKF2_RNGBC_CTRL, ekf2_rngbc_ctrl) \
	X(EKF2_RNGBC_DELAY, ekf2_rngbc_delay) \
	X(EKF2_RNGBC_NOISE, ekf2_rngbc_noise) \
	X(EKF2_RNGBC_GATE, ekf2_rngbc_gate) \
	X(EKF2_IMU_POS_X, imu_pos_body(0)) \
	X(EKF2_IMU_POS_Y, imu_pos_body(1)) \
	X(EKF2_IMU_POS_Z, imu_pos_body(2)) \
	X(EKF2_EV_POS_X, ev_pos_body(0)) \
	X(EKF2_EV_POS_Y, ev_pos_body(1)) \
	X(EKF2_EV_POS_Z, ev_pos_body(2)) \
	X(EKF2_OF_POS_X, flow_pos_body(0)) \
	X(EKF2_OF_POS_Y, flow_pos_body(1)) \
	X(EKF2_OF_POS_Z, flow_pos_body(2)) \
	X(EKF2_RNG_POS_X, rng_pos_body(0)) \
	X(EKF2_RNG_POS_Y, rng_pos_body(1)) \
	X(EKF2_RNG_POS_Z, rng_pos_body(2))

namespace ekf2_params
{

// The parameters held by the module.
struct ModuleValues {
	// These defaults hold until the table is built, and afterwards for a parameter that cannot be
	// read. On/off values are int32_t too, because param_get writes four bytes through an untyped
	// pointer; a bool here would let that write spill into its neighbours.
	int32_t log_verbose{1};
	int32_t pos_lock{0};
	int32_t avel_en{1};
	// Held here rather than in the filter's record; EKF2::updateGnssHealthTime() carries it over
	// to the GNSS checks.
	float req_gps_h{10.f};
	float gps_yaw_off{0.f};
	float tau_vel{0.25f};
	float tau_pos{0.25f};
	int32_t ev_noise_md{0};
};

// Same shape as the filter list, but the second column names a ModuleValues field. A field added
// to the struct without a line here would compile and simply keep its default.
#define EKF2_MODULE_PARAMS(X) \
	X(EKF2_LOG_VERBOSE, log_verbose) \
	X(EKF2_POS_LOCK, pos_lock) \
	X(EKF2_AVEL_EN, avel_en) \
	X(EKF2_REQ_GPS_H, req_gps_h) \
	X(EKF2_GPS_YAW_OFF, gps_yaw_off) \
	X(EKF2_TAU_VEL, tau_vel) \
	X(EKF2_TAU_POS, tau_pos) \
	X(EKF2_EV_NOISE_MD, ev_noise_md)

// The void pointer drops the field's type, so the compiler cannot catch a float parameter bound to
// an int32_t field. The raw bits would be stored, and 1.0 would read back as 1065353216.
struct Binding {
	param_t handle;
	void *value;   // float or int32_t, as the parameter's type
};

// Every bound parameter, in the order they are refreshed.
class Table
{
public:
	// Binds the filter entries first and the module entries after them, in list order. The fields
	// hold the stored parameter values as soon as construction ends.
	Table(estimator::parameters &filter, ModuleValues &module);

	// Reads every parameter into its field; fields of parameters that cannot be read keep their value.
	void update();

private:
	// Each list entry expands to "+ 1", so three entries would give 0 + 1 + 1 + 1 = 3. The sum is
	// a compile-time constant, as the array bound needs.
	static constexpr int kSize = 0
#define EKF2_COUNT(name, field) + 1
		EKF2_FILTER_PARAMS(EKF2_COUNT) EKF2_MODULE_PARAMS(EKF2_COUNT);
#undef EKF2_COUNT

	// Filled from the same two lists that give kSize, so there are no empty entries at the end for
	// update() to trip over. A copied Table would still write to the fields of the original.
	Binding _bindings[kSize];
};

} // namespace ekf2_params
