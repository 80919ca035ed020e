// Aiding sources that are not built yet. Each one is called where the fusion sequence calls it, does nothing
// and reports itself inactive; its implementation replaces the stub here with a file of its own.
#include "ekf.h"

using namespace estimator;

bool Ekf::controlAuxGlobalPositionFusion(const imuSample &)
{
	return false;
}

float Ekf::getAuxGlobalPositionTestRatio() const
{
	return NAN;
}
