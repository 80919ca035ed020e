// Velocity observation of an external vision sample, one class per velocity frame; built for one sample.
#pragma once

#include "ekf.h"

// Subclass constructors fill _measurement and _measurement_var in their own frame. The base
// fuseVelocity and resetVelocity take both as earth-frame values, so a subclass that measures in
// body axes has to override the two methods.
class ExternalVisionVel
{
public:
	ExternalVisionVel(Ekf &ekf, const estimator::extVisionSample &sample, const estimator::imuSample &imu);
	virtual ~ExternalVisionVel() = default;

	virtual bool fuseVelocity(estimator_aid_source3d_s &aid_src, float gate);
	virtual void resetVelocity();

	const matrix::Vector3f &measurement() const { return _measurement; }
	const matrix::Vector3f &measurementVar() const { return _measurement_var; }
	const estimator::extVisionSample &sample() const { return _sample; }

protected:
	void applyVarianceFloor();

	Ekf &_ekf;
	// Held by reference like _ekf, so the sample must outlive this object.
	const estimator::extVisionSample &_sample;
	float _min_variance;
	// Stays NaN until a subclass constructor fills it; controlEvVelFusion requires finite values,
	// so an unfilled measurement is neither fused nor used for a reset.
	matrix::Vector3f _measurement{NAN, NAN, NAN};
	matrix::Vector3f _measurement_var{};
	matrix::Vector3f _velocity_offset_body{};
};

class EvVelLocalFrameNed : public ExternalVisionVel
{
public:
	EvVelLocalFrameNed(Ekf &ekf, const estimator::extVisionSample &sample, const estimator::imuSample &imu);
};

class EvVelLocalFrameFrd : public ExternalVisionVel
{
public:
	EvVelLocalFrameFrd(Ekf &ekf, const estimator::extVisionSample &sample, const estimator::imuSample &imu);
};

class EvVelBodyFrameFrd : public ExternalVisionVel
{
public:
	EvVelBodyFrameFrd(Ekf &ekf, const estimator::extVisionSample &sample, const estimator::imuSample &imu);

	bool fuseVelocity(estimator_aid_source3d_s &aid_src, float gate) override;
	void resetVelocity() override;
};
