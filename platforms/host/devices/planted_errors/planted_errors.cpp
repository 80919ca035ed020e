/*
 * Produces a repeatable set of sensor and mounting errors, writes it out as text and applies it to
 * the sensor models. planted_errors() draws the values from fixed seeds in the board's axes.
 * chip_matrix(), chip_scale() and with_planted() then turn them into a chip's own axes.
 */
#include <kav_devices/planted_errors.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>

namespace kav::devices
{
namespace
{

constexpr double kDeg = M_PI / 180.0;

// Sizes of the errors, as a bench of uncalibrated parts shows them.
constexpr double kAccelOffset = 0.3;        // m/s^2
constexpr double kAccelScale = 0.02;        // 2 %
constexpr double kGyroBias = 1.0 * kDeg;    // rad/s
constexpr double kTilt = 2.0 * kDeg;
constexpr double kHardIron = 0.15;          // gauss
constexpr double kSoftIronDiag = 0.05;
constexpr double kSoftIronOffDiag = 0.03;
constexpr double kBaroOffset = 60.0;        // Pa, about 5 m
constexpr double kPitotZero = 0.03;         // V, 30 Pa on the analog pitot

// The seeds of the parts: the inertial chips, the magnetometer, the barometers, the board.
constexpr uint64_t kImuSeed[PlantedErrors::kImus] {1001, 1002, 1003};
constexpr uint64_t kMagSeed = 1101;
constexpr uint64_t kBaroSeed[PlantedErrors::kBaros] {1201, 1202};
constexpr uint64_t kBoardSeed = 1301;
constexpr uint64_t kPitotSeed = 1401;

// Uniform in [-1, 1] from the generator's raw bits (the same on every standard library).
class Draw
{
public:
	explicit Draw(uint64_t seed) : _rng(seed) {}
	// The shift leaves 53 bits, which a double holds exactly. Scaling by 2 / 2^53 and subtracting
	// 1 maps 0 to -1 and the middle value 2^52 to 0.
	double operator()() { return double(_rng() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }
	Eigen::Vector3d vector(double size)
	{
		// Named first to fix the order x, y, z; as ordinary function arguments the draws could run
		// in any order.
		const double x = (*this)() * size, y = (*this)() * size;
		return {x, y, (*this)() * size};
	}

private:
	std::mt19937_64 _rng;
};

void print_vector(FILE *f, const char *name, const Eigen::Vector3d &v)
{
	fprintf(f, "%s %.9g %.9g %.9g\n", name, v.x(), v.y(), v.z());
}

} // namespace

Eigen::Matrix3d PlantedErrors::board_from_body() const
{
	const Eigen::Matrix3d tilt = (Eigen::AngleAxisd(tilt_pitch, Eigen::Vector3d::UnitY())
				      * Eigen::AngleAxisd(tilt_roll, Eigen::Vector3d::UnitX())).toRotationMatrix();
	// The transpose of a rotation is its inverse, so this undoes the roll about X followed by the
	// pitch about Y.
	return tilt.transpose();
}

PlantedErrors planted_errors(bool ideal)
{
	PlantedErrors e;

	if (ideal) {
		return e;
	}

	// The order of draws from a generator decides the values: swapping these two lines would swap
	// roll and pitch.
	Draw board(kBoardSeed);
	e.tilt_roll = board() * kTilt;
	e.tilt_pitch = board() * kTilt;

	for (int i = 0; i < PlantedErrors::kImus; i++) {
		// Each chip has its own generator, so an extra draw for one leaves the others' errors
		// unchanged.
		Draw d(kImuSeed[i]);
		e.imu[i].accel_offset = d.vector(kAccelOffset);
		// Factors around 1, here 0.98 to 1.02.
		e.imu[i].accel_scale = Eigen::Vector3d::Ones() + d.vector(kAccelScale);
		e.imu[i].gyro_bias = d.vector(kGyroBias);
	}

	Draw m(kMagSeed);
	e.mag.hard_iron = m.vector(kHardIron);
	const Eigen::Vector3d diag = Eigen::Vector3d::Ones() + m.vector(kSoftIronDiag);
	const Eigen::Vector3d off = m.vector(kSoftIronOffDiag);   // xy, xz, yz
	// Symmetric: each off-diagonal draw is used twice.
	e.mag.soft_iron << diag.x(), off.x(), off.y(),
			off.x(), diag.y(), off.z(),
			off.y(), off.z(), diag.z();

	for (int i = 0; i < PlantedErrors::kBaros; i++) {
		Draw d(kBaroSeed[i]);
		e.baro_offset_pa[i] = d() * kBaroOffset;
	}

	Draw pitot(kPitotSeed);
	e.pitot_zero_offset_v = pitot() * kPitotZero;

	return e;
}

// Returns 0, the negative errno when the file can't be opened, or -EIO when writing or closing
// fails.
int write_planted_errors(const char *path, const PlantedErrors &e)
{
	FILE *f = fopen(path, "w");

	if (f == nullptr) {
		return -errno;
	}

	fprintf(f, "tilt %.9g %.9g\n", e.tilt_roll, e.tilt_pitch);
	char name[40];

	for (int i = 0; i < PlantedErrors::kImus; i++) {
		snprintf(name, sizeof(name), "imu%d_accel_offset", i);
		print_vector(f, name, e.imu[i].accel_offset);
		snprintf(name, sizeof(name), "imu%d_accel_scale", i);
		print_vector(f, name, e.imu[i].accel_scale);
		snprintf(name, sizeof(name), "imu%d_gyro_bias", i);
		print_vector(f, name, e.imu[i].gyro_bias);
	}

	print_vector(f, "mag_hard_iron", e.mag.hard_iron);

	for (int r = 0; r < 3; r++) {
		snprintf(name, sizeof(name), "mag_soft_iron%d", r);
		print_vector(f, name, e.mag.soft_iron.row(r).transpose());
	}

	for (int i = 0; i < PlantedErrors::kBaros; i++) {
		fprintf(f, "baro%d_offset %.9g\n", i, e.baro_offset_pa[i]);
	}

	// the analog pitot's output at no pressure beside its nominal (V)
	fprintf(f, "pitot_zero_offset %.9g\n", e.pitot_zero_offset_v);

	// Read the error flag before fclose() ends the stream. The close is checked too, because
	// buffered data may fail only when flushed there.
	const bool ok = !ferror(f);
	return fclose(f) == 0 && ok ? 0 : -EIO;
}

// Change of basis: a vector goes from chip to board axes, through m, and back.
Eigen::Matrix3d chip_matrix(const Eigen::Matrix3d &chip_from_board, const Eigen::Matrix3d &m)
{
	return chip_from_board * m * chip_from_board.transpose();
}

// Scale factors have no sign, hence the absolute values: if chip x is board -y, it takes board y's
// 1.02 unchanged. This holds only for mountings that map axes onto axes; at 45 degrees the row
// would sum to about 1.41.
Eigen::Vector3d chip_scale(const Eigen::Matrix3d &chip_from_board, const Eigen::Vector3d &scale)
{
	return chip_from_board.cwiseAbs() * scale;
}

// Works on a copy of the model. Biases add to those already there, while scales multiply: 1.01 and
// 1.02 give 1.0302.
kav::world::ImuErrorModel with_planted(kav::world::ImuErrorModel model, const ImuPlantedErrors &planted,
				       const Eigen::Matrix3d &chip_from_board)
{
	model.gyro_bias += chip_from_board * planted.gyro_bias;
	model.accel_bias += chip_from_board * planted.accel_offset;
	model.accel_scale = model.accel_scale.cwiseProduct(chip_scale(chip_from_board, planted.accel_scale));
	return model;
}

} // namespace kav::devices
