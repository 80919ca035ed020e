/*
 * Declares the register models for the backup domain and the power control block, which share
 * their state and are reached through one instance each.
 */
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace kav::chip
{

class BackupDomain : public Peripheral
{
public:
	uint32_t read(uint32_t offset) override;
	void write(uint32_t offset, uint32_t value) override;
};

class PowerControl : public Peripheral
{
public:
	uint32_t read(uint32_t offset) override;
	void write(uint32_t offset, uint32_t value) override;
};

BackupDomain &backup_domain_model();
PowerControl &power_control_model();

} // namespace kav::chip
