/*
 * Keeps parameter values cached in typed members, so that a module reads a plain variable instead
 * of asking the store on each use. A member reads the store when it is constructed, and again when
 * updateParams() on its owner, or on an ancestor of the owner, walks down the tree to
 * updateParamsImpl(). DEFINE_PARAMETERS generates both the members and that function from one
 * list. Writes go the other way: set() changes only the cache, and a commit call sends the cached
 * value to the store. Children keep a raw pointer to their parent, so a parent has to outlive
 * them.
 */
#pragma once

// Cached parameters of a module: typed members bound to one parameter handle each, refreshed
// together through the module's tree of parameter owners.

#include <lib/parameters/param.h>
#include <lib/parameters/parameters_table.hpp>

#include <float.h>
#include <math.h>
#include <stdint.h>

class ModuleParams
{
public:
	// Appends this object to the end of the parent's list, so siblings are refreshed in the order
	// of their construction. Only the parent's ModuleParams part has to exist by then, which is
	// why a derived class can hold children as members and pass them this. A null parent makes a
	// root, refreshed only through its own updateParams().
	explicit ModuleParams(ModuleParams *parent)
	{
		if (parent != nullptr) {
			// link points at the pointer to be filled, first the parent's _children and then a
			// _next_sibling, so an empty list needs no case of its own.
			ModuleParams **link = &parent->_children;

			while (*link != nullptr) {
				link = &(*link)->_next_sibling;
			}

			*link = this;
			_parent = parent;
		}
	}

	// Takes this object out of the parent's list, so that the next updateParams() does not call
	// into a destroyed child. The parent must still be alive here; for children held as members it
	// is, since they are destroyed before the base part of their owner.
	virtual ~ModuleParams()
	{
		if (_parent != nullptr) {
			for (ModuleParams **link = &_parent->_children; *link != nullptr; link = &(*link)->_next_sibling) {
				if (*link == this) {
					*link = _next_sibling;
					// The loop has to stop here: when the last child was removed, *link is now
					// null and the loop step would go through it.
					break;
				}
			}
		}
	}

	// The tree holds the addresses of its objects. A copy would carry the links of its source
	// without being in the parent's list itself.
	ModuleParams(const ModuleParams &) = delete;
	ModuleParams &operator=(const ModuleParams &) = delete;

	// Refreshes every child's subtree, then this object's own members.
	virtual void updateParams()
	{
		// An override has to call this version, or the children are no longer refreshed. Code
		// placed after that call sees the new values of the whole subtree.
		for (ModuleParams *child = _children; child != nullptr; child = child->_next_sibling) {
			child->updateParams();
		}

		updateParamsImpl();
	}

protected:
	// Refreshes the object's own members; empty for a class that has none. Only the most derived
	// override runs, so a class whose base has parameters too must call the base's version, as
	// DEFINE_PARAMETERS_CUSTOM_PARENT does.
	virtual void updateParamsImpl() {}

private:
	// _children is the head of this object's own list, while _next_sibling belongs to the list of
	// its parent. The links do not own the objects they point to.
	ModuleParams *_next_sibling{nullptr};
	ModuleParams *_children{nullptr};
	ModuleParams *_parent{nullptr};
};

namespace do_not_explicitly_use_this_namespace
{

// Declared but not defined, so a type without a specialisation below fails to compile when it is
// used for a member.
template<typename T, kav::params p>
class Param;

inline bool values_differ(float a, float b) { return fabsf(a - b) > FLT_EPSILON; }
inline bool values_differ(int32_t a, int32_t b) { return a != b; }

// A cached float or int32 parameter; Storage is the value itself or a reference to one held elsewhere.
template<typename Value, typename Storage, kav::params p>
class ParamValue
{
public:
	Value get() const { return _val; }
	// Without a commit, the next successful update() replaces this value by the stored one.
	void set(Value val) { _val = val; }

	bool update()
	{
		// Reads into a local first, so a failed param_get() leaves the cached value as it was.
		Value v;

		if (param_get(handle(), &v) != 0) {
			return false;
		}

		_val = v;
		return true;
	}

	// Stores the cached value and publishes the change. The variant below does not publish, so
	// several values can be stored without one publication for each.
	bool commit() const
	{
		const Value v = _val;
		return param_set(handle(), &v) == 0;
	}

	bool commit_no_notification() const
	{
		const Value v = _val;
		return param_set_no_notification(handle(), &v) == 0;
	}

	// Stores val only when it differs from the cached value (floats: by more than FLT_EPSILON).
	bool commit_no_notification(Value val)
	{
		// A false result means either that nothing had to be stored or that the store refused the
		// value. In the second case the cache already holds val, because set() runs first.
		if (values_differ(val, _val)) {
			set(val);
			return commit_no_notification();
		}

		return false;
	}

	// The enumerator's value is the handle, so the parameter is fixed at compile time and takes no
	// space in the object.
	static constexpr param_t handle() { return static_cast<param_t>(p); }

protected:
	// Value-initialises _val, so the member holds 0 if the first read fails. With a reference as
	// Storage this would not compile, but a template's member function is instantiated only when
	// used, and the reference specialisations call the other constructor.
	ParamValue() : _val() { bind(); }
	// Binds to a variable held elsewhere and overwrites it at once with the stored value. The
	// variable must outlive this object and be initialised before it, otherwise its own
	// initialiser would undo the read.
	explicit ParamValue(Value &external) : _val(external) { bind(); }

private:
	void bind()
	{
		// Marks the parameter used as soon as a member for it exists, without waiting for a
		// refresh.
		param_set_used(handle());
		update();
	}

	// With a reference here, update() and set() write straight into the external variable, and a
	// commit stores whatever that variable holds at the time.
	Storage _val;
};

template<kav::params p>
class Param<float, p> : public ParamValue<float, float, p>
{
};

template<kav::params p>
class Param<int32_t, p> : public ParamValue<int32_t, int32_t, p>
{
};

// Has no default constructor, so the owning class must name the member in its constructor's
// initialiser list and pass the variable.
template<kav::params p>
class Param<float &, p> : public ParamValue<float, float &, p>
{
public:
	explicit Param(float &external) : ParamValue<float, float &, p>(external) {}
};

template<kav::params p>
class Param<int32_t &, p> : public ParamValue<int32_t, int32_t &, p>
{
public:
	explicit Param(int32_t &external) : ParamValue<int32_t, int32_t &, p>(external) {}
};

// An INT32 parameter read as a flag: any value but 0 is true.
template<kav::params p>
class Param<bool, p>
{
public:
	Param()
	{
		param_set_used(handle());
		update();
	}

	bool get() const { return _val; }
	void set(bool val) { _val = val; }

	bool update()
	{
		// The value is fetched as the int32 it is stored as and converted afterwards: 2 and -1
		// both become true.
		int32_t v;

		if (param_get(handle(), &v) != 0) {
			return false;
		}

		_val = v != 0;
		return true;
	}

	bool commit() const
	{
		// Writes 1 for true whatever number was read, so a parameter read as 2 is stored as 1 by a
		// commit.
		const int32_t v = _val ? 1 : 0;
		return param_set(handle(), &v) == 0;
	}

	bool commit_no_notification() const
	{
		const int32_t v = _val ? 1 : 0;
		return param_set_no_notification(handle(), &v) == 0;
	}

	static constexpr param_t handle() { return static_cast<param_t>(p); }

private:
	bool _val{false};
};

} // namespace do_not_explicitly_use_this_namespace

template<kav::params p>
using ParamFloat = do_not_explicitly_use_this_namespace::Param<float, p>;
template<kav::params p>
using ParamInt = do_not_explicitly_use_this_namespace::Param<int32_t, p>;
template<kav::params p>
using ParamBool = do_not_explicitly_use_this_namespace::Param<bool, p>;
template<kav::params p>
using ParamExtFloat = do_not_explicitly_use_this_namespace::Param<float &, p>;
template<kav::params p>
using ParamExtInt = do_not_explicitly_use_this_namespace::Param<int32_t &, p>;

// DEFINE_PARAMETERS((ParamFloat<kav::params::NAME>) _member, ...) declares the members and an
// updateParamsImpl() that refreshes them in list order (at most 96 members).
#define DEFINE_PARAMETERS(...) \
	KAV_PARAMS_FOR_EACH(KAV_PARAMS_DECLARE, __VA_ARGS__) \
	void updateParamsImpl() override { KAV_PARAMS_FOR_EACH(KAV_PARAMS_UPDATE, __VA_ARGS__) }

// The same for a class whose base declares parameters too: the base's members are refreshed first.
#define DEFINE_PARAMETERS_CUSTOM_PARENT(parent_class, ...) \
	KAV_PARAMS_FOR_EACH(KAV_PARAMS_DECLARE, __VA_ARGS__) \
	void updateParamsImpl() override { parent_class::updateParamsImpl(); KAV_PARAMS_FOR_EACH(KAV_PARAMS_UPDATE, __VA_ARGS__) }

// A list item is a type in parentheses followed by a name, such as (ParamInt<NAME>) _a. Putting
// STRIP in front turns the parentheses into a macro call that yields the type, giving
// ParamInt<NAME> _a; while EAT drops the type, giving _a .update(); instead.
#define KAV_PARAMS_STRIP(...) __VA_ARGS__
#define KAV_PARAMS_EAT(...)
#define KAV_PARAMS_DECLARE(x) KAV_PARAMS_STRIP x;
#define KAV_PARAMS_UPDATE(x) KAV_PARAMS_EAT x .update();
// Counts the arguments by position: they push the descending numbers to the right, and place 97 is
// the result. With two arguments, places 3 to 97 hold 96 down to 2, so N is 2.
#define KAV_PARAMS_NARGS(...) KAV_PARAMS_NARGS_(__VA_ARGS__, 96, 95, 94, 93, 92, 91, 90, 89, 88, 87, 86, 85, 84, 83, 82, 81, 80, 79, 78, 77, 76, 75, 74, 73, 72, 71, 70, 69, 68, 67, 66, 65, 64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
#define KAV_PARAMS_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, _41, _42, _43, _44, _45, _46, _47, _48, _49, _50, _51, _52, _53, _54, _55, _56, _57, _58, _59, _60, _61, _62, _63, _64, _65, _66, _67, _68, _69, _70, _71, _72, _73, _74, _75, _76, _77, _78, _79, _80, _81, _82, _83, _84, _85, _86, _87, _88, _89, _90, _91, _92, _93, _94, _95, _96, N, ...) N
// The extra step lets KAV_PARAMS_NARGS expand to a number before the pasting; ## applied directly
// would join the unexpanded text.
#define KAV_PARAMS_CAT(a, b) KAV_PARAMS_CAT_(a, b)
#define KAV_PARAMS_CAT_(a, b) a##b
// For two items this becomes KAV_PARAMS_FE_2(m, a, b), then m(a) KAV_PARAMS_FE_1(m, b), and
// finally m(a) m(b).
#define KAV_PARAMS_FOR_EACH(m, ...) KAV_PARAMS_CAT(KAV_PARAMS_FE_, KAV_PARAMS_NARGS(__VA_ARGS__))(m, __VA_ARGS__)
// A macro is not expanded again inside its own expansion, so the loop is written as one macro per
// count, each handling its first item and passing the rest down until this one ends it. A higher
// limit needs new entries here, in the numbers of KAV_PARAMS_NARGS and in the parameters of
// KAV_PARAMS_NARGS_ together.
#define KAV_PARAMS_FE_1(m, x) m(x)
#define KAV_PARAMS_FE_2(m, x, ...) m(x) KAV_PARAMS_FE_1(m, __VA_ARGS__)
#define KAV_PARAMS_FE_3(m, x, ...) m(x) KAV_PARAMS_FE_2(m, __VA_ARGS__)
#define KAV_PARAMS_FE_4(m, x, ...) m(x) KAV_PARAMS_FE_3(m, __VA_ARGS__)
#define KAV_PARAMS_FE_5(m, x, ...) m(x) KAV_PARAMS_FE_4(m, __VA_ARGS__)
#define KAV_PARAMS_FE_6(m, x, ...) m(x) KAV_PARAMS_FE_5(m, __VA_ARGS__)
#define KAV_PARAMS_FE_7(m, x, ...) m(x) KAV_PARAMS_FE_6(m, __VA_ARGS__)
#define KAV_PARAMS_FE_8(m, x, ...) m(x) KAV_PARAMS_FE_7(m, __VA_ARGS__)
#define KAV_PARAMS_FE_9(m, x, ...) m(x) KAV_PARAMS_FE_8(m, __VA_ARGS__)
#define KAV_PARAMS_FE_10(m, x, ...) m(x) KAV_PARAMS_FE_9(m, __VA_ARGS__)
#define KAV_PARAMS_FE_11(m, x, ...) m(x) KAV_PARAMS_FE_10(m, __VA_ARGS__)
#define KAV_PARAMS_FE_12(m, x, ...) m(x) KAV_PARAMS_FE_11(m, __VA_ARGS__)
#define KAV_PARAMS_FE_13(m, x, ...) m(x) KAV_PARAMS_FE_12(m, __VA_ARGS__)
#define KAV_PARAMS_FE_14(m, x, ...) m(x) KAV_PARAMS_FE_13(m, __VA_ARGS__)
#define KAV_PARAMS_FE_15(m, x, ...) m(x) KAV_PARAMS_FE_14(m, __VA_ARGS__)
#define KAV_PARAMS_FE_16(m, x, ...) m(x) KAV_PARAMS_FE_15(m, __VA_ARGS__)
#define KAV_PARAMS_FE_17(m, x, ...) m(x) KAV_PARAMS_FE_16(m, __VA_ARGS__)
#define KAV_PARAMS_FE_18(m, x, ...) m(x) KAV_PARAMS_FE_17(m, __VA_ARGS__)
#define KAV_PARAMS_FE_19(m, x, ...) m(x) KAV_PARAMS_FE_18(m, __VA_ARGS__)
#define KAV_PARAMS_FE_20(m, x, ...) m(x) KAV_PARAMS_FE_19(m, __VA_ARGS__)
#define KAV_PARAMS_FE_21(m, x, ...) m(x) KAV_PARAMS_FE_20(m, __VA_ARGS__)
#define KAV_PARAMS_FE_22(m, x, ...) m(x) KAV_PARAMS_FE_21(m, __VA_ARGS__)
#define KAV_PARAMS_FE_23(m, x, ...) m(x) KAV_PARAMS_FE_22(m, __VA_ARGS__)
#define KAV_PARAMS_FE_24(m, x, ...) m(x) KAV_PARAMS_FE_23(m, __VA_ARGS__)
#define KAV_PARAMS_FE_25(m, x, ...) m(x) KAV_PARAMS_FE_24(m, __VA_ARGS__)
#define KAV_PARAMS_FE_26(m, x, ...) m(x) KAV_PARAMS_FE_25(m, __VA_ARGS__)
#define KAV_PARAMS_FE_27(m, x, ...) m(x) KAV_PARAMS_FE_26(m, __VA_ARGS__)
#define KAV_PARAMS_FE_28(m, x, ...) m(x) KAV_PARAMS_FE_27(m, __VA_ARGS__)
#define KAV_PARAMS_FE_29(m, x, ...) m(x) KAV_PARAMS_FE_28(m, __VA_ARGS__)
#define KAV_PARAMS_FE_30(m, x, ...) m(x) KAV_PARAMS_FE_29(m, __VA_ARGS__)
#define KAV_PARAMS_FE_31(m, x, ...) m(x) KAV_PARAMS_FE_30(m, __VA_ARGS__)
#define KAV_PARAMS_FE_32(m, x, ...) m(x) KAV_PARAMS_FE_31(m, __VA_ARGS__)
#define KAV_PARAMS_FE_33(m, x, ...) m(x) KAV_PARAMS_FE_32(m, __VA_ARGS__)
#define KAV_PARAMS_FE_34(m, x, ...) m(x) KAV_PARAMS_FE_33(m, __VA_ARGS__)
#define KAV_PARAMS_FE_35(m, x, ...) m(x) KAV_PARAMS_FE_34(m, __VA_ARGS__)
#define KAV_PARAMS_FE_36(m, x, ...) m(x) KAV_PARAMS_FE_35(m, __VA_ARGS__)
#define KAV_PARAMS_FE_37(m, x, ...) m(x) KAV_PARAMS_FE_36(m, __VA_ARGS__)
#define KAV_PARAMS_FE_38(m, x, ...) m(x) KAV_PARAMS_FE_37(m, __VA_ARGS__)
#define KAV_PARAMS_FE_39(m, x, ...) m(x) KAV_PARAMS_FE_38(m, __VA_ARGS__)
#define KAV_PARAMS_FE_40(m, x, ...) m(x) KAV_PARAMS_FE_39(m, __VA_ARGS__)
#define KAV_PARAMS_FE_41(m, x, ...) m(x) KAV_PARAMS_FE_40(m, __VA_ARGS__)
#define KAV_PARAMS_FE_42(m, x, ...) m(x) KAV_PARAMS_FE_41(m, __VA_ARGS__)
#define KAV_PARAMS_FE_43(m, x, ...) m(x) KAV_PARAMS_FE_42(m, __VA_ARGS__)
#define KAV_PARAMS_FE_44(m, x, ...) m(x) KAV_PARAMS_FE_43(m, __VA_ARGS__)
#define KAV_PARAMS_FE_45(m, x, ...) m(x) KAV_PARAMS_FE_44(m, __VA_ARGS__)
#define KAV_PARAMS_FE_46(m, x, ...) m(x) KAV_PARAMS_FE_45(m, __VA_ARGS__)
#define KAV_PARAMS_FE_47(m, x, ...) m(x) KAV_PARAMS_FE_46(m, __VA_ARGS__)
#define KAV_PARAMS_FE_48(m, x, ...) m(x) KAV_PARAMS_FE_47(m, __VA_ARGS__)
#define KAV_PARAMS_FE_49(m, x, ...) m(x) KAV_PARAMS_FE_48(m, __VA_ARGS__)
#define KAV_PARAMS_FE_50(m, x, ...) m(x) KAV_PARAMS_FE_49(m, __VA_ARGS__)
#define KAV_PARAMS_FE_51(m, x, ...) m(x) KAV_PARAMS_FE_50(m, __VA_ARGS__)
#define KAV_PARAMS_FE_52(m, x, ...) m(x) KAV_PARAMS_FE_51(m, __VA_ARGS__)
#define KAV_PARAMS_FE_53(m, x, ...) m(x) KAV_PARAMS_FE_52(m, __VA_ARGS__)
#define KAV_PARAMS_FE_54(m, x, ...) m(x) KAV_PARAMS_FE_53(m, __VA_ARGS__)
#define KAV_PARAMS_FE_55(m, x, ...) m(x) KAV_PARAMS_FE_54(m, __VA_ARGS__)
#define KAV_PARAMS_FE_56(m, x, ...) m(x) KAV_PARAMS_FE_55(m, __VA_ARGS__)
#define KAV_PARAMS_FE_57(m, x, ...) m(x) KAV_PARAMS_FE_56(m, __VA_ARGS__)
#define KAV_PARAMS_FE_58(m, x, ...) m(x) KAV_PARAMS_FE_57(m, __VA_ARGS__)
#define KAV_PARAMS_FE_59(m, x, ...) m(x) KAV_PARAMS_FE_58(m, __VA_ARGS__)
#define KAV_PARAMS_FE_60(m, x, ...) m(x) KAV_PARAMS_FE_59(m, __VA_ARGS__)
#define KAV_PARAMS_FE_61(m, x, ...) m(x) KAV_PARAMS_FE_60(m, __VA_ARGS__)
#define KAV_PARAMS_FE_62(m, x, ...) m(x) KAV_PARAMS_FE_61(m, __VA_ARGS__)
#define KAV_PARAMS_FE_63(m, x, ...) m(x) KAV_PARAMS_FE_62(m, __VA_ARGS__)
#define KAV_PARAMS_FE_64(m, x, ...) m(x) KAV_PARAMS_FE_63(m, __VA_ARGS__)
#define KAV_PARAMS_FE_65(m, x, ...) m(x) KAV_PARAMS_FE_64(m, __VA_ARGS__)
#define KAV_PARAMS_FE_66(m, x, ...) m(x) KAV_PARAMS_FE_65(m, __VA_ARGS__)
#define KAV_PARAMS_FE_67(m, x, ...) m(x) KAV_PARAMS_FE_66(m, __VA_ARGS__)
#define KAV_PARAMS_FE_68(m, x, ...) m(x) KAV_PARAMS_FE_67(m, __VA_ARGS__)
#define KAV_PARAMS_FE_69(m, x, ...) m(x) KAV_PARAMS_FE_68(m, __VA_ARGS__)
#define KAV_PARAMS_FE_70(m, x, ...) m(x) KAV_PARAMS_FE_69(m, __VA_ARGS__)
#define KAV_PARAMS_FE_71(m, x, ...) m(x) KAV_PARAMS_FE_70(m, __VA_ARGS__)
#define KAV_PARAMS_FE_72(m, x, ...) m(x) KAV_PARAMS_FE_71(m, __VA_ARGS__)
#define KAV_PARAMS_FE_73(m, x, ...) m(x) KAV_PARAMS_FE_72(m, __VA_ARGS__)
#define KAV_PARAMS_FE_74(m, x, ...) m(x) KAV_PARAMS_FE_73(m, __VA_ARGS__)
#define KAV_PARAMS_FE_75(m, x, ...) m(x) KAV_PARAMS_FE_74(m, __VA_ARGS__)
#define KAV_PARAMS_FE_76(m, x, ...) m(x) KAV_PARAMS_FE_75(m, __VA_ARGS__)
#define KAV_PARAMS_FE_77(m, x, ...) m(x) KAV_PARAMS_FE_76(m, __VA_ARGS__)
#define KAV_PARAMS_FE_78(m, x, ...) m(x) KAV_PARAMS_FE_77(m, __VA_ARGS__)
#define KAV_PARAMS_FE_79(m, x, ...) m(x) KAV_PARAMS_FE_78(m, __VA_ARGS__)
#define KAV_PARAMS_FE_80(m, x, ...) m(x) KAV_PARAMS_FE_79(m, __VA_ARGS__)
#define KAV_PARAMS_FE_81(m, x, ...) m(x) KAV_PARAMS_FE_80(m, __VA_ARGS__)
#define KAV_PARAMS_FE_82(m, x, ...) m(x) KAV_PARAMS_FE_81(m, __VA_ARGS__)
#define KAV_PARAMS_FE_83(m, x, ...) m(x) KAV_PARAMS_FE_82(m, __VA_ARGS__)
#define KAV_PARAMS_FE_84(m, x, ...) m(x) KAV_PARAMS_FE_83(m, __VA_ARGS__)
#define KAV_PARAMS_FE_85(m, x, ...) m(x) KAV_PARAMS_FE_84(m, __VA_ARGS__)
#define KAV_PARAMS_FE_86(m, x, ...) m(x) KAV_PARAMS_FE_85(m, __VA_ARGS__)
#define KAV_PARAMS_FE_87(m, x, ...) m(x) KAV_PARAMS_FE_86(m, __VA_ARGS__)
#define KAV_PARAMS_FE_88(m, x, ...) m(x) KAV_PARAMS_FE_87(m, __VA_ARGS__)
#define KAV_PARAMS_FE_89(m, x, ...) m(x) KAV_PARAMS_FE_88(m, __VA_ARGS__)
#define KAV_PARAMS_FE_90(m, x, ...) m(x) KAV_PARAMS_FE_89(m, __VA_ARGS__)
#define KAV_PARAMS_FE_91(m, x, ...) m(x) KAV_PARAMS_FE_90(m, __VA_ARGS__)
#define KAV_PARAMS_FE_92(m, x, ...) m(x) KAV_PARAMS_FE_91(m, __VA_ARGS__)
#define KAV_PARAMS_FE_93(m, x, ...) m(x) KAV_PARAMS_FE_92(m, __VA_ARGS__)
#define KAV_PARAMS_FE_94(m, x, ...) m(x) KAV_PARAMS_FE_93(m, __VA_ARGS__)
#define KAV_PARAMS_FE_95(m, x, ...) m(x) KAV_PARAMS_FE_94(m, __VA_ARGS__)
#define KAV_PARAMS_FE_96(m, x, ...) m(x) KAV_PARAMS_FE_95(m, __VA_ARGS__)
