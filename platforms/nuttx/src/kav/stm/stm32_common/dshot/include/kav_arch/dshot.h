#pragma once
// DShot outputs on the board's timers: one DMA burst per timer sends a frame on all its channels;
// bidirectional DShot captures one channel's answer per timer and cycle and decodes eRPM or extended
// telemetry from it.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSHOT_TELEMETRY_TEMPERATURE 2
#define DSHOT_TELEMETRY_VOLTAGE     4
#define DSHOT_TELEMETRY_CURRENT     6

// Returns the mask of channels obtained, or a negative errno.
int up_dshot_init(uint32_t channel_mask, uint32_t bdshot_channel_mask, unsigned dshot_pwm_freq, bool edt_enable);
int up_dshot_arm(bool armed);
void dshot_motor_data_set(unsigned channel, uint16_t throttle, bool telemetry);
void up_dshot_trigger(void);

uint16_t up_bdshot_get_ready_mask(void);
int up_bdshot_get_erpm(uint8_t channel, int *erpm);
int up_bdshot_get_extended_telemetry(uint8_t channel, int type, uint8_t *value);
int up_bdshot_channel_online(uint8_t channel);
int up_bdshot_channel_capture_supported(uint8_t channel);
uint32_t up_bdshot_num_errors(uint8_t channel);
void up_bdshot_status(void);

// The back-end's state to its start (tests and restarts of the board layer).
void up_dshot_reset(void);

#ifdef __cplusplus
}
#endif
