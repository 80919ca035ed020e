// Aiding sources that are not built yet. Each one is called where the fusion sequence calls it, does nothing
// and reports itself inactive; its implementation replaces the stub here with a file of its own.
#include "ekf.h"

using namespace estimator;

void Ekf::controlOpticalFlowFusion(const imuSample &)
{
	_fc.of.available = (_params.ekf2_of_ctrl != 0);
	_control_status.flags.opt_flow = false;
	_control_status.flags.opt_flow_terrain = false;
}

bool Ekf::controlAuxGlobalPositionFusion(const imuSample &)
{
	return false;
}

float Ekf::getAuxGlobalPositionTestRatio() const
{
	return NAN;
}
