#pragma once
// The vehicle's surroundings: the standard atmosphere, the wind with its gusts and the start place.

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace kav::world
{

struct Atmosphere {
	double pressure;      // Pa
	double temperature;   // K
	double density;       // kg/m^3
};

// The standard atmosphere (troposphere) at an altitude above mean sea level in metres.
Atmosphere standard_atmosphere(double altitude_m);

struct StartPlace {
	double latitude{47.397742};    // deg: a field, as the README names it
	double longitude{8.545594};    // deg
	double altitude{488.0};        // m above mean sea level (the ground)
	double heading{0.0};           // rad, where the vehicle faces at rest
};

// The ground: flat at the start place's altitude, but where a step raises it across the track (a band
// between two distances north of the start place, east and west without end).
struct GroundStep {
	double north_from{0.0};   // m
	double north_to{0.0};     // m, > north_from
	double height{0.0};       // m above the start place
};

struct Terrain {
	std::vector<GroundStep> steps;

	// Height of the ground above the start place at a distance north of it (the highest step there).
	double height(double north) const
	{
		double h = 0.0;

		for (const GroundStep &s : steps) {
			if (north >= s.north_from && north < s.north_to && s.height > h) {
				h = s.height;
			}
		}

		return h;
	}
};

struct WindModel {
	Eigen::Vector3d mean{Eigen::Vector3d::Zero()};   // m/s, NED: where the air moves to
	double gust_sigma{0.0};                            // m/s, standard deviation of each gust component
	double gust_time_constant{2.0};                    // s
	uint64_t seed{7};
};

// Mean wind plus first-order Gauss-Markov gusts, stepped with the world (deterministic in the seed).
class Wind
{
public:
	explicit Wind(const WindModel &model = WindModel()) : _model(model) {}
	void set_model(const WindModel &model) { _model = model; }

	// Advances the gusts by one step of dt seconds (the step number keys the random draws).
	void step(uint64_t step_number, double dt);
	Eigen::Vector3d velocity() const { return _model.mean + _gust; }

private:
	WindModel _model;
	Eigen::Vector3d _gust{Eigen::Vector3d::Zero()};
	// the process's factors for the last step length (the model's may change)
	double _factors_dt{0.0};
	double _factors_sigma{0.0};
	double _factors_time_constant{0.0};
	double _phi{0.0};
	double _drive{0.0};
};

} // namespace kav::world
