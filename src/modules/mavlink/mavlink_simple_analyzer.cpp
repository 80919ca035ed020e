#include "mavlink_simple_analyzer.h"

#include <kav_platform_common/log.h>

SimpleAnalyzer::SimpleAnalyzer(Mode mode, float window) : _window(window), _mode(mode)
{
	reset();
}

void SimpleAnalyzer::reset()
{
	_n = 0;

	switch (_mode) {
	case AVERAGE: _result = 0.f; break;

	case MIN: _result = std::numeric_limits<float>::max(); break;

	case MAX: _result = std::numeric_limits<float>::min(); break;

	default: KAV_ERR("SimpleAnalyzer: Unknown mode."); break;
	}
}

void SimpleAnalyzer::add_value(float value, float update_rate)
{
	switch (_mode) {
	case AVERAGE: _result = (_result * float(_n) + value) / float(_n + 1u); break;

	case MIN: _result = value < _result ? value : _result; break;

	case MAX: _result = value > _result ? value : _result; break;

	default: break;
	}

	// the average weighs at most one window of samples
	if (float(_n) < update_rate * _window && update_rate > 1.f) {
		_n++;
	}

	if (!std::isfinite(_result)) {
		reset();
	}
}

void SimpleAnalyzer::get_scaled(uint8_t &out, float factor) const
{
	check_limits(int_round(_result * factor), out);
}

void SimpleAnalyzer::get_scaled(int8_t &out, float factor) const
{
	check_limits(int_round(_result * factor), out);
}

void convert_limit_safe(float value, uint16_t &out)
{
	out = value > 65535.f ? 65535 : (value < 0.f ? 0 : uint16_t(value));
}

void convert_limit_safe(float value, int16_t &out)
{
	out = value > 32767.f ? 32767 : (value < -32768.f ? -32768 : int16_t(value));
}
