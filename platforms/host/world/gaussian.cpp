// Standard normal values by a ziggurat of 256 layers on a hash chain of the key: the key's hash is the
// first 64-bit word, each further word is the hash of the one before. A value takes one word (8 bits for
// the layer, 53 for a signed point in it) and is done in about 99 of 100 cases; the rest (wedges and the
// tail) take further words of the same chain, so the values stay exact and a function of the key alone.

#include <world/gaussian.h>

#include <cmath>

namespace kav::world
{

namespace
{

constexpr int kLayers = 256;

uint64_t splitmix64(uint64_t x)
{
	x += 0x9e3779b97f4a7c15ull;
	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
	return x ^ (x >> 31);
}

double unit_open(uint64_t bits)
{
	return (double(bits >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double density(double x)
{
	return std::exp(-0.5 * x * x);
}

// Layers of equal area v under exp(-x^2/2) for x >= 0: layer i >= 1 spans [0, x[i]] between the heights
// f[i] and f[i + 1]; layer 0 is the strip of height f[1] below x[1] = r plus the tail beyond r, drawn as
// a rectangle of width x[0] = v / f[1].
struct Ziggurat {
	double x[kLayers + 1];
	double f[kLayers + 1];
	double scale[kLayers];   // x[i] / 2^52: a layer's point from a signed 53-bit integer

	// The top layer's area less v for a tail start r (< 0 or NaN: r is too small).
	double build(double r)
	{
		const double v = r * density(r) + std::sqrt(M_PI / 2) * std::erfc(r / std::sqrt(2.0));
		x[0] = v / density(r);
		x[1] = r;

		for (int i = 1; i < kLayers - 1; i++) {
			x[i + 1] = std::sqrt(-2.0 * std::log(v / x[i] + density(x[i])));
		}

		x[kLayers] = 0.0;
		return x[kLayers - 1] * (1.0 - density(x[kLayers - 1])) - v;
	}

	Ziggurat()
	{
		double lo = 3.0, hi = 4.0;

		for (int k = 0; k < 100; k++) {
			const double r = 0.5 * (lo + hi);
			(build(r) > 0.0 ? hi : lo) = r;
		}

		build(hi);

		for (int i = 0; i <= kLayers; i++) {
			f[i] = density(x[i]);
		}

		for (int i = 0; i < kLayers; i++) {
			scale[i] = x[i] * (1.0 / 4503599627370496.0);
		}
	}
};

const Ziggurat &ziggurat()
{
	static const Ziggurat z;
	return z;
}

// A point of the word's layer; true when it lies in the part of the layer under the curve.
bool layer_point(const Ziggurat &z, uint64_t word, unsigned &layer, double &x)
{
	layer = unsigned(word & (kLayers - 1));
	x = (double(int64_t(word) >> 11) + 0.5) * z.scale[layer];
	return std::fabs(x) < z.x[layer + 1];
}

struct Draw {
	double x;
	uint64_t chain;   // the last word used
};

// The rare cases: a point beyond r in the base layer is replaced by one of the tail (Marsaglia's
// method), a point in a wedge is kept when a uniform height falls under the curve, else drawn again.
__attribute__((noinline)) Draw normal_beyond(const Ziggurat &z, unsigned layer, double x, uint64_t chain)
{
	for (;;) {
		if (layer == 0) {
			const double r = z.x[1];
			double t, y;

			do {
				chain = splitmix64(chain);
				t = -std::log(unit_open(chain)) / r;
				chain = splitmix64(chain);
				y = -std::log(unit_open(chain));
			} while (2.0 * y < t * t);

			return {x < 0.0 ? -(r + t) : r + t, chain};
		}

		chain = splitmix64(chain);

		if (z.f[layer] + unit_open(chain) * (z.f[layer + 1] - z.f[layer]) < density(x)) {
			return {x, chain};
		}

		chain = splitmix64(chain);

		if (layer_point(z, chain, layer, x)) {
			return {x, chain};
		}
	}
}

// The value that begins at the word chain; chain becomes its last word.
double normal(const Ziggurat &z, uint64_t &chain)
{
	unsigned layer;
	double x;

	if (layer_point(z, chain, layer, x)) {
		return x;
	}

	const Draw d = normal_beyond(z, layer, x, chain);
	chain = d.chain;
	return d.x;
}

uint64_t key_hash(uint64_t seed, uint64_t key)
{
	return splitmix64(seed ^ splitmix64(key));
}

} // namespace

void gaussian_values(uint64_t seed, uint64_t key, double *out, int count)
{
	const Ziggurat &z = ziggurat();
	uint64_t chain = key_hash(seed, key);

	for (int i = 0; i < count; i++) {
		if (i > 0) {
			chain = splitmix64(chain);
		}

		out[i] = normal(z, chain);
	}
}

double gaussian(uint64_t seed, uint64_t key)
{
	uint64_t chain = key_hash(seed, key);
	return normal(ziggurat(), chain);
}

} // namespace kav::world
