/*
 * Declares the calls that claim channels as PWM or trigger outputs, arm them and set their values
 * and rates.
 */
#pragma once
// PWM servo, OneShot and trigger outputs on the timer channels.

#include <stdint.h>

#define PWM_HIGHEST_RATE 10000

#ifdef __cplusplus
extern "C" {
#endif

int up_pwm_servo_init(uint32_t channel_mask);
void up_pwm_servo_deinit(uint32_t channel_mask);
// At a rate of 400 and a 1 MHz tick the timer reloads at 2499.
int up_pwm_servo_set_rate_group_update(unsigned group, unsigned rate);
uint32_t up_pwm_servo_get_rate_group(unsigned group);
void up_pwm_servo_arm(bool armed, uint32_t channel_mask);
int up_pwm_servo_set(unsigned channel, uint16_t value);
uint16_t up_pwm_servo_get(unsigned channel);
void up_pwm_update(unsigned channel_mask);

int up_pwm_trigger_init(uint32_t channel_mask);
int up_pwm_trigger_set(unsigned channel, uint16_t value);
void up_pwm_trigger_deinit(void);

#ifdef __cplusplus
}
#endif
