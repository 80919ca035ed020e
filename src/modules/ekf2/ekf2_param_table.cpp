#include "ekf2_param_table.hpp"

namespace ekf2_params
{

Table::Table(estimator::parameters &filter, ModuleValues &module) :
	_bindings{
#define EKF2_BIND_FILTER(name, field) {static_cast<param_t>(kav::params::name), &filter.field},
#define EKF2_BIND_MODULE(name, field) {static_cast<param_t>(kav::params::name), &module.field},
	EKF2_FILTER_PARAMS(EKF2_BIND_FILTER)
	EKF2_MODULE_PARAMS(EKF2_BIND_MODULE)
#undef EKF2_BIND_FILTER
#undef EKF2_BIND_MODULE
}
{
	for (const Binding &b : _bindings) {
		param_set_used(b.handle);
	}

	update();
}

void Table::update()
{
	for (const Binding &b : _bindings) {
		// param_get writes the parameter's own type (4 bytes), which is the field's type
		param_get(b.handle, b.value);
	}
}

} // namespace ekf2_params
