// Standard normal values by a ziggurat of 256 layers on the key's words: the key's hash is the first
// 64-bit word, the further ones come from a Weyl sequence started at it through the wyrand mix (a
// 64x64->128-bit product folded). A value takes one word (8 bits for the layer, 53 for a signed point
// in it) and is done in about 99 of 100 cases; the rest (wedges and the tail) take further words of the
// same key, so the values stay exact and a function of the key alone.

#include <world/gaussian.h>

#include "../os/immortal.h"

#include <algorithm>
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

// The key's next word; s is the key's Weyl counter.
uint64_t next_word(uint64_t &s)
{
	s += 0xa0761d6478bd642full;
	const unsigned __int128 t = (unsigned __int128)s * (s ^ 0xe7037ed1a0b428dbull);
	return uint64_t(t >> 64) ^ uint64_t(t);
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
	struct Layer {
		double scale;   // x[i] / 2^52: the layer's point from a signed 53-bit integer
		double inner;   // x[i + 1]: nearer 0 the point is under the curve
	} layer[kLayers];
	// Lines that bound the curve over a layer's wedge [x[i + 1], x[i]], as y = f[i + 1] + slope * (x -
	// x[i + 1]): the chord, and the tangents at both ends (the second as seen from x[i + 1]). Where the
	// curve is concave (x <= 1) the chord lies below it and each tangent above, where it is convex
	// (x >= 1) the other way round; the layer across x = 1 has no bounds.
	struct Wedge {
		int shape;        // +1 convex, -1 concave, 0 neither
		double chord;
		double tangent_in;
		double tangent_out;
		double out_offset;   // the outer tangent's height at x[i + 1] less f[i + 1]
	} wedge[kLayers];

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
			layer[i] = {x[i] * (1.0 / 4503599627370496.0), x[i + 1]};
		}

		for (int i = 1; i < kLayers; i++) {
			// the density's slope is -x f(x)
			Wedge &w = wedge[i];
			w.shape = x[i + 1] >= 1.0 ? 1 : x[i] <= 1.0 ? -1 : 0;
			w.chord = (f[i] - f[i + 1]) / (x[i] - x[i + 1]);
			w.tangent_in = -x[i + 1] * f[i + 1];
			w.tangent_out = -x[i] * f[i];
			w.out_offset = f[i] - f[i + 1] - w.tangent_out * (x[i] - x[i + 1]);
		}
	}
};

// made before every other static object (a chip may sample during static initialisation), so that a draw
// reaches it without the guard of a function-local static
KAV_EARLY const Ziggurat g_ziggurat;

const Ziggurat &ziggurat()
{
	return g_ziggurat;
}

// A point of the word's layer; true when it lies in the part of the layer under the curve.
bool layer_point(const Ziggurat &z, uint64_t word, unsigned &layer, double &x)
{
	layer = unsigned(word & (kLayers - 1));
	const Ziggurat::Layer &l = z.layer[layer];
	x = (double(int64_t(word) >> 11) + 0.5) * l.scale;
	return std::fabs(x) < l.inner;
}

struct Draw {
	double x;
	uint64_t s;   // the key's counter after it
};

// Whether a height y of layer i's wedge lies under the curve at x (x[i + 1] <= |x| <= x[i]): as
// y < density(x), most of the time without the exponential. The bounds are decided only outside a
// margin far above the rounding of the lines and of the exponential (both well below 1e-15).
bool under_curve(const Ziggurat &z, unsigned i, double x, double y)
{
	constexpr double kMargin = 1e-12;
	const Ziggurat::Wedge &w = z.wedge[i];
	const double d = std::fabs(x) - z.x[i + 1];
	const double base = z.f[i + 1];
	const double chord = base + w.chord * d;
	const double tangent = w.shape > 0 ? std::max(base + w.tangent_in * d, base + w.out_offset + w.tangent_out * d)
			       : std::min(base + w.tangent_in * d, base + w.out_offset + w.tangent_out * d);
	const double below = w.shape > 0 ? tangent : chord;   // the curve is above these
	const double above = w.shape > 0 ? chord : tangent;

	if (w.shape != 0) {
		if (y < below - kMargin) {
			return true;
		}

		if (y > above + kMargin) {
			return false;
		}
	}

	return y < density(x);
}

// The rare cases: a point beyond r in the base layer is replaced by one of the tail (Marsaglia's
// method), a point in a wedge is kept when a uniform height falls under the curve, else drawn again.
__attribute__((noinline)) Draw normal_beyond(const Ziggurat &z, unsigned layer, double x, uint64_t s)
{
	for (;;) {
		if (layer == 0) {
			const double r = z.x[1];
			double t, y;

			do {
				t = -std::log(unit_open(next_word(s))) / r;
				y = -std::log(unit_open(next_word(s)));
			} while (2.0 * y < t * t);

			return {x < 0.0 ? -(r + t) : r + t, s};
		}

		if (under_curve(z, layer, x, z.f[layer] + unit_open(next_word(s)) * (z.f[layer + 1] - z.f[layer]))) {
			return {x, s};
		}

		if (layer_point(z, next_word(s), layer, x)) {
			return {x, s};
		}
	}
}

// The value that begins at the word; s the key's counter for further words.
double normal(const Ziggurat &z, uint64_t word, uint64_t &s)
{
	unsigned layer;
	double x;

	if (layer_point(z, word, layer, x)) {
		return x;
	}

	const Draw d = normal_beyond(z, layer, x, s);
	s = d.s;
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
	uint64_t s = key_hash(seed, key);

	if (count > 0) {
		out[0] = normal(z, s, s);
	}

	for (int i = 1; i < count; i++) {
		out[i] = normal(z, next_word(s), s);
	}
}

double gaussian(uint64_t seed, uint64_t key)
{
	uint64_t s = key_hash(seed, key);
	return normal(ziggurat(), s, s);
}

} // namespace kav::world
