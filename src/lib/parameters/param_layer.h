/*
 * Defines the interface through which a value lookup passes down a chain of layers, and the
 * compiled table that ends the chain. A layer keeps a fixed pointer to its parent without owning
 * it, so the parent must outlive it.
 */
#pragma once

// Layers of parameter values: each answers for the handles it holds and defers to its parent.

#include "atomic_bitset.h"

#include <lib/parameters/parameters_table.hpp>

namespace kav
{

using ParamBitset = AtomicBitset<param_count>;

class ParamLayer
{
public:
	explicit ParamLayer(ParamLayer *parent) : _parent(parent) {}
	virtual ~ParamLayer() = default;

	ParamLayer(const ParamLayer &) = delete;
	ParamLayer &operator=(const ParamLayer &) = delete;

	virtual bool store(param_t param, param_value_u value) = 0;
	virtual bool contains(param_t param) const = 0;
	virtual ParamBitset containedAsBitset() const = 0;
	virtual param_value_u get(param_t param) const = 0;
	virtual void reset(param_t param) = 0;
	virtual void refresh(param_t param) = 0;
	virtual int size() const = 0;
	virtual int byteSize() const = 0;

protected:
	ParamLayer *const _parent;
};

// The compiled defaults; holds every valid handle and stores nothing.
class ConstLayer : public ParamLayer
{
public:
	ConstLayer() : ParamLayer(nullptr) {}

	// Returning false tells the caller that nothing was kept, since the compiled table cannot be
	// overridden here.
	bool store(param_t, param_value_u) override { return false; }
	bool contains(param_t param) const override { return param < param_count; }

	ParamBitset containedAsBitset() const override
	{
		ParamBitset set;
		set.set_all();
		return set;
	}

	// A handle outside the table, such as PARAM_INVALID, yields integer 0 instead of a read past
	// the end.
	param_value_u get(param_t param) const override
	{
		return param < param_count ? parameters[param].val : param_value_u{};
	}

	void reset(param_t) override {}
	void refresh(param_t) override {}
	int size() const override { return param_count; }
	int byteSize() const override { return static_cast<int>(param_count * sizeof(param_info_s)); }
};

} // namespace kav
