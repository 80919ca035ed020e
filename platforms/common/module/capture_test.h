#pragma once
// Test helper: captures what the calling task, and the tasks it starts meanwhile, write to their
// standard output.

#include <kav_log_test/console_capture.h>

#include <string>

namespace kav::test
{

template<typename F>
std::string capture(F fn)
{
	kav_log_test::ConsoleCapture console;
	fn();
	return console.text();
}

} // namespace kav::test
