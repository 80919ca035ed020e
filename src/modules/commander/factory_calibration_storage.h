#pragma once
// Copies the calibration parameters into the factory calibration file when SYS_FAC_CAL_MODE asks for it.

#include <lib/parameters/param.h>

class FactoryCalibrationStorage
{
public:
	FactoryCalibrationStorage();
	~FactoryCalibrationStorage() { cleanup(); }

	// 0, or minus the error number when the storage cannot be opened for reading and writing.
	int open();
	// 0, or the export's error.
	int store();
	void cleanup();

	// Which parameters the factory file receives.
	static bool filter_calibration_params(param_t handle);

private:
	bool _enabled{false};
	bool _opened{false};
};
