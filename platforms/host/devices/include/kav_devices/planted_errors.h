#pragma once
// The errors a real board's sensors come with, planted into the simulated chips so that the
// calibrations have something to find: per inertial chip an accelerometer offset and scale and a gyro
// bias, for the magnetometer hard and soft iron, per barometer a pressure offset, the analog pitot
// sensor's zero, and the board's mounting tilt in the frame. Each part draws its errors from its own fixed seed, the same in every
// run. All vectors are in the board's axes (the axes the drivers publish after their rotation).

#include <world/world.h>

#include <Eigen/Dense>

#include <cstdint>

namespace kav::devices
{

struct ImuPlantedErrors {
	Eigen::Vector3d accel_offset{Eigen::Vector3d::Zero()};   // m/s^2, added after the scale
	Eigen::Vector3d accel_scale{Eigen::Vector3d::Ones()};    // measured = scale * true + offset
	Eigen::Vector3d gyro_bias{Eigen::Vector3d::Zero()};      // rad/s
};

struct MagPlantedErrors {
	Eigen::Vector3d hard_iron{Eigen::Vector3d::Zero()};      // gauss
	Eigen::Matrix3d soft_iron{Eigen::Matrix3d::Identity()};  // measured = soft * true + hard (symmetric)
};

struct PlantedErrors {
	static constexpr int kImus = 3;     // ICM-20602 on SPI 4, ICM-20649 on SPI 1 and SPI 4
	static constexpr int kBaros = 2;    // MS5611 on SPI 4 and SPI 1
	double tilt_roll{0.0};              // rad: the board sits rolled and pitched by these in the frame
	double tilt_pitch{0.0};
	ImuPlantedErrors imu[kImus];
	MagPlantedErrors mag;
	double baro_offset_pa[kBaros] {};   // added to the true pressure
	double pitot_zero_offset_v{0.0};    // the analog pitot's output at no pressure beside its nominal

	// The board's axes from the vehicle's body axes: the transpose of the tilt's rotation.
	Eigen::Matrix3d board_from_body() const;
};

// The errors of the board's parts from their seeds; ideal: none at all.
PlantedErrors planted_errors(bool ideal);

// Writes the errors as text lines (name and values, SI units and radians); 0 or a negative errno.
int write_planted_errors(const char *path, const PlantedErrors &errors);

// A board-axes matrix in the axes of a chip mounted by a signed permutation.
Eigen::Matrix3d chip_matrix(const Eigen::Matrix3d &chip_from_board, const Eigen::Matrix3d &m);
// A board-axes scale along the axes of a chip mounted by a signed permutation.
Eigen::Vector3d chip_scale(const Eigen::Matrix3d &chip_from_board, const Eigen::Vector3d &scale);

// An inertial chip's error model with the planted errors added, in the axes of a chip mounted by a
// signed permutation.
kav::world::ImuErrorModel with_planted(kav::world::ImuErrorModel model, const ImuPlantedErrors &planted,
				       const Eigen::Matrix3d &chip_from_board);

} // namespace kav::devices
